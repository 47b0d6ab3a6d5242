#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "shell/fatal.h"

namespace {

// Ends by abort, not by exit: nothing may be unwound, also when the fault is on another thread.
TEST(FatalDeathTest, WritesTheMessageAndAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(shell::fatal("Failed to setup app: kaputt"), ::testing::KilledBySignal(SIGABRT),
                "Failed to setup app: kaputt");
    EXPECT_EXIT(std::thread([] { shell::fatal("from a worker"); }).join(), ::testing::KilledBySignal(SIGABRT),
                "from a worker");
}

}  // namespace
