/*
 * Starts the program with DISPLAY and WAYLAND_DISPLAY removed from its environment and collects
 * everything it writes to standard error. The test expects it to stop on SIGABRT, with output that
 * begins with the application error message. A guard thread watches the child without reaping it,
 * so the final waitpid can still collect the status.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace reelkeeper::test {
namespace {

struct Ended {
    int status = 0;
    std::string error_output;
};

// Runs the program without any display to connect to and collects its standard error.
Ended run_without_display() {
    // kept owns the strings and env points into them, so kept must outlive the posix_spawn call.
    std::vector<std::string> kept;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        if (variable.starts_with("DISPLAY=") || variable.starts_with("WAYLAND_DISPLAY=")) continue;
        kept.push_back(variable);
    }
    std::vector<char*> env;
    for (auto& variable : kept) env.push_back(variable.data());
    env.push_back(nullptr);

    int pipe_fds[2];
    // If the pipe or the spawn fails, a default Ended comes back with status 0, which the test
    // reports as not signaled.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    std::string program = REELKEEPER_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the write end, so the read loop reaches EOF once the child's
    // stderr closes.
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        return {};
    }

    // A program that does not end by itself is stopped, and the test fails on its status.
    std::thread guard([pid] {
        // The guard checks 300 times, 100 ms apart, which is about 30 seconds. WNOWAIT leaves the
        // exited child to be reaped, and a nonzero si_pid means it has exited.
        for (int i = 0; i < 300; ++i) {
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // A child stopped here ends on SIGKILL rather than SIGABRT, so the test fails.
        kill(pid, SIGKILL);
    });
    Ended ended;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
        ended.error_output.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_fds[0]);
    guard.join();
    // This reaps the child and fills in the status that the test decodes with WIFSIGNALED and
    // WTERMSIG.
    waitpid(pid, &ended.status, 0);
    return ended;
}

TEST(FatalStart, ARunThatCannotBuildTheApplicationEndsAtOnceWithItsMessage) {
    const Ended ended = run_without_display();
    ASSERT_TRUE(WIFSIGNALED(ended.status)) << "status " << ended.status << ": " << ended.error_output;
    EXPECT_EQ(WTERMSIG(ended.status), SIGABRT);
    EXPECT_TRUE(ended.error_output.starts_with("error while running the application: ")) << ended.error_output;
}

}  // namespace
}  // namespace reelkeeper::test
