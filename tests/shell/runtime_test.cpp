/*
 * Tests shell::Runtime in three ways. A task suspended in shell::sleep_for frees its worker for
 * other tasks. A spawned task keeps its captured values after the spawning scope ends. An
 * exception escaping a task ends the process with the exception's text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "shell/runtime.h"

namespace {

using namespace std::chrono_literals;

// With a single worker, a second task can only run while the first one sleeps if the sleep gives
// the thread back.
TEST(Runtime, SleepingTaskDoesNotHoldItsWorker) {
    shell::Runtime runtime(1);
    std::promise<void> sleeper_done, other_done;
    auto sleeper_finished = sleeper_done.get_future();
    auto other_finished = other_done.get_future();
    std::atomic<bool> sleeper_was_running_when_other_ran{false};
    std::atomic<bool> sleeper_running{false};

    runtime.spawn([&]() -> asio::awaitable<void> {
        sleeper_running = true;
        co_await shell::sleep_for(500ms);
        sleeper_running = false;
        sleeper_done.set_value();
    });
    runtime.spawn([&]() -> asio::awaitable<void> {
        sleeper_was_running_when_other_ran = sleeper_running.load();
        other_done.set_value();
        co_return;
    });

    // Ten seconds bounds each wait, so a stalled runtime fails the test instead of hanging it.
    ASSERT_EQ(other_finished.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(sleeper_finished.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(sleeper_was_running_when_other_ran);
}

TEST(Runtime, TaskOwnsWhatItCaptures) {
    shell::Runtime runtime(2);
    std::promise<std::string> result;
    auto answer = result.get_future();
    {
        // text is destroyed at the closing brace, before the task wakes from its 10 ms sleep, so
        // the result can only match if the lambda's copy lives with the task.
        std::string text = "kept alive";
        runtime.spawn([text, &result]() -> asio::awaitable<void> {
            co_await shell::sleep_for(10ms);
            result.set_value(text);
        });
    }
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get(), "kept alive");
}

TEST(RuntimeDeathTest, FaultEscapingATaskIsFatal) {
    // The threadsafe death-test style re-executes the binary to run only this statement, which
    // suits a child that starts worker threads; the ten-second sleep keeps the child alive until
    // the task's throw ends it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            shell::Runtime runtime(1);
            runtime.spawn([]() -> asio::awaitable<void> {
                co_await shell::sleep_for(1ms);
                throw std::runtime_error("broken task");
            });
            std::this_thread::sleep_for(10s);
        },
        "broken task");
}

}  // namespace
