/*
 * Checks that build_context_on_thread runs its builder on another thread named "gen-app-context"
 * with an 8 MiB stack and returns the built context. Two death tests check that a thread that
 * cannot start, or a builder that throws, ends the process with a message naming the cause.
 * Shrinking the default stack first means the 8 MiB can only come from an explicit request.
 */
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <stdexcept>
#include <string>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <shell/context.h>

#include "context_thread.h"

namespace reelkeeper {
namespace {

// New threads get a small stack unless they ask for more, so only an explicit request shows.
void small_default_stacks() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    // Sets the default attributes for threads created without their own, a glibc extension.
    pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
}

TEST(ContextThread, BuildsOnANamedThreadWithAnEightMebibyteStack) {
    small_default_stacks();
    std::string name;
    std::size_t stack = 0;
    pthread_t builder{};
    const auto context = build_context_on_thread([&] {
        builder = pthread_self();
        std::array<char, 16> buffer{};
        // Linux thread names hold at most 15 characters plus the terminator; "gen-app-context" is
        // exactly 15.
        pthread_getname_np(pthread_self(), buffer.data(), buffer.size());
        name = buffer.data();
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        shell::AppContext built;
        built.config.product_name = "MarrowFin Reelkeeper";
        return built;
    });
    EXPECT_EQ(context.config.product_name, "MarrowFin Reelkeeper");
    EXPECT_EQ(name, "gen-app-context");
    // 8 * 1024 * 1024 = 8'388'608 bytes.
    EXPECT_EQ(stack, 8'388'608u);
    EXPECT_FALSE(pthread_equal(builder, pthread_self()));
}

// Leaves the process too little address space for another 8 MiB stack.
void limit_address_space() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    // The first field of statm is the process's total size in pages; e.g. 10000 pages of 4096
    // bytes gives about 41 MB in use, and the limit sits 2 MiB above that, under the 8 MiB a new
    // stack needs.
    const auto in_use = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    const rlimit limit{in_use + 2 * 1024 * 1024, in_use + 2 * 1024 * 1024};
    setrlimit(RLIMIT_AS, &limit);
}

TEST(ContextThreadDeath, AThreadThatCannotStartEndsTheProcessWithTheSystemError) {
    // The threadsafe style re-runs the test binary for the death statement, so the changed default
    // stack and address space limit stay in the child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            small_default_stacks();
            limit_address_space();
            build_context_on_thread([] { return shell::AppContext{}; });
        },
        "unable to create thread with 8MiB stack: Resource temporarily unavailable \\(os error 11\\)");
}

TEST(ContextThreadDeath, AFaultWhileBuildingEndsTheProcessFromTheThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The thrown message is expected after the fixed prefix.
    EXPECT_DEATH(build_context_on_thread([]() -> shell::AppContext { throw std::runtime_error("icon unreadable"); }),
                 "failed to build the application context: icon unreadable");
}

}  // namespace
}  // namespace reelkeeper
