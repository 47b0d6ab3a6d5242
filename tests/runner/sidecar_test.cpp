/*
 * Tests the sidecar runner on real child processes. run spawns a Command on a two-thread pool,
 * then a coroutine pulls events from next() until it yields nothing, sorting stdout and stderr
 * pieces, runner errors and the Terminated record into a Run. The cases cover the order of output
 * and end, waiting for both pipes after the child itself exits, argument passing, death by signal
 * and the text of a failed start. Others cover end_with_program, checked through /proc by gone,
 * and a death test where the pool is destroyed before its child ends.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include "shell/sidecar.h"

namespace {

using namespace shell::sidecar;

std::string text(const shell::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

struct Run {
    std::vector<std::string> out;
    std::vector<std::string> err;
    std::vector<std::string> runner_errors;
    std::optional<Terminated> end;
    // terminated_last is cleared on every event and set only by Terminated, so it is true only
    // when Terminated was the final event.
    bool terminated_last = false;
};

// Starts `command` and takes its events to the end of the stream on a two-thread pool.
std::expected<Run, std::string> run(const Command& command) {
    asio::thread_pool pool(2);
    auto child = command.spawn(pool.get_executor());
    // A failed start is returned as its error text; there is then no event stream to read.
    if (!child) return std::unexpected(child.error().text());
    auto future = asio::co_spawn(
        pool,
        [&child]() -> asio::awaitable<Run> {
            Run result;
            while (auto event = co_await child->next()) {
                result.terminated_last = false;
                if (auto* piece = std::get_if<StdoutPiece>(&*event)) result.out.push_back(text(piece->bytes));
                if (auto* piece = std::get_if<StderrPiece>(&*event)) result.err.push_back(text(piece->bytes));
                if (auto* error = std::get_if<RunnerError>(&*event))
                    result.runner_errors.push_back(error->error.text());
                if (auto* end = std::get_if<Terminated>(&*event)) {
                    result.end = *end;
                    result.terminated_last = true;
                }
            }
            // A further next() after the end must also yield nothing, so an ended stream stays
            // ended.
            EXPECT_EQ(co_await child->next(), std::nullopt);
            co_return result;
        },
        asio::use_future);
    // future.get blocks the test thread until the coroutine has finished on the pool.
    return future.get();
}

// The chained Command is moved into the return value.
Command shell_script(const std::string& script) { return std::move(Command("/bin/sh").arg("-c").arg(script)); }

TEST(Sidecar, DeliversBothOutputsThenTheExitCodeThenTheEnd) {
    // "out2" has no terminator and arrives as the rest at the end, "err\r" is a piece ended by its
    // carriage return, and the exit status is 3.
    auto result = run(shell_script("printf 'out1\\nout2'; printf 'err\\r' >&2; exit 3"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->out, (std::vector<std::string>{"out1\n", "out2"}));
    EXPECT_EQ(result->err, (std::vector<std::string>{"err\r"}));
    EXPECT_TRUE(result->runner_errors.empty());
    ASSERT_TRUE(result->end);
    EXPECT_EQ(result->end->code, 3);
    EXPECT_TRUE(result->terminated_last);
}

TEST(Sidecar, WaitsForBothPipesBeforeTheEndOfTheProcessIsReported) {
    // A grandchild keeps the output open after the sidecar itself has exited.
    auto result = run(shell_script("(sleep 0.3; echo late; echo late-err >&2) & exit 0"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->out, (std::vector<std::string>{"late\n"}));
    EXPECT_EQ(result->err, (std::vector<std::string>{"late-err\n"}));
    ASSERT_TRUE(result->end);
    EXPECT_EQ(result->end->code, 0);
    EXPECT_TRUE(result->terminated_last);
}

TEST(Sidecar, PassesEachArgumentWholeAndConnectsStandardInputToAPipe) {
    auto command =
        shell_script("[ -p /dev/stdin ] && echo stdin-pipe; for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done");
    // For sh -c, the first argument "sh" becomes $0, so "$@" holds the other four. Spaces, quotes
    // and non-ASCII letters must arrive unchanged, one argument each.
    command.args({"sh", "a b", "it's", "\"q\"", "äß"});
    auto result = run(command);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->out, (std::vector<std::string>{"stdin-pipe\n", "<a b>\n", "<it's>\n", "<\"q\">\n", "<äß>\n"}));
}

TEST(Sidecar, KilledProcessEndsWithoutExitCode) {
    // The shell kills itself with SIGKILL, so the end carries signal 9 and no exit code.
    auto result = run(shell_script("kill -9 $$"));
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->end);
    EXPECT_EQ(result->end->code, std::nullopt);
    EXPECT_EQ(result->end->signal, 9);
}

TEST(Sidecar, MissingProgramFailsToStartWithTheSystemText) {
    auto result = run(Command("/nonexistent/folder/ffmpeg").arg("-y"));
    ASSERT_FALSE(result);
    // The failed start reports the system text with errno 2, and end_with_program does not change
    // that.
    EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
    auto bound = run(Command("/nonexistent/folder/ffmpeg").arg("-y").end_with_program());
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error(), "No such file or directory (os error 2)");
}

TEST(Sidecar, AProcessBoundToTheProgramRunsLikeAnyOther) {
    auto command = shell_script("[ -p /dev/stdin ] && echo stdin-pipe; printf '<%s>' \"$@\"; echo err >&2; exit 4");
    command.args({"sh", "a b", "c"}).end_with_program();
    auto result = run(command);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->out, (std::vector<std::string>{"stdin-pipe\n", "<a b><c>"}));
    EXPECT_EQ(result->err, (std::vector<std::string>{"err\n"}));
    ASSERT_TRUE(result->end);
    EXPECT_EQ(result->end->code, 4);
}

// Whether the process is gone (a zombie left to its new parent counts as gone).
bool gone(pid_t pid) {
    // In /proc/<pid>/stat, the state letter follows the ") " that closes the command name. A
    // missing file means the pid is gone, and 'Z' marks a zombie.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto state = line.find(") ");
    return state != std::string::npos && line[state + 2] == 'Z';
}

// A program that starts `sleep` and is then killed from outside: answers the sleep's pid.
pid_t sleeper_of_killed_program(bool bound) {
    int report[2];
    EXPECT_EQ(::pipe(report), 0);
    // The forked child acts as the program: it spawns sleep 600, reports its pid through the pipe
    // and pauses. The parent then kills it with SIGKILL and reaps it.
    const pid_t program = ::fork();
    if (program == 0) {
        asio::thread_pool pool(1);
        auto command = Command("/bin/sleep").arg("600");
        if (bound) command.end_with_program();
        auto child = command.spawn(pool.get_executor());
        // -1 is reported when the spawn fails, and the callers' ASSERT_GT catches it.
        const pid_t sleeper = child ? child->pid() : -1;
        (void)!::write(report[1], &sleeper, sizeof sleeper);
        for (;;) ::pause();
    }
    ::close(report[1]);
    pid_t sleeper = -1;
    EXPECT_EQ(::read(report[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
    ::close(report[0]);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    return sleeper;
}

TEST(Sidecar, AProcessBoundToTheProgramDiesWithAKilledProgram) {
    const pid_t bound = sleeper_of_killed_program(true);
    ASSERT_GT(bound, 0);
    // The bound sleeper gets up to 20 s to die. The kill afterwards removes it if it outlived the
    // deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!gone(bound) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gone(bound));
    ::kill(bound, SIGKILL);

    // The same start without the bond outlives the program.
    const pid_t free = sleeper_of_killed_program(false);
    ASSERT_GT(free, 0);
    // Checked straight after the program is reaped. The unbound sleeper is still running and is
    // killed by hand.
    EXPECT_FALSE(gone(free));
    ::kill(free, SIGKILL);
}

}  // namespace

namespace {

TEST(SidecarDeathTest, AProcessOutlivingItsRunnerDoesNotTakeTheProgramDown) {
    // The threadsafe style runs the death test's child by re-executing the test binary, so threads
    // already present in this process do not carry into it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only if it survives 600 ms, well past the 0.2 s sleep, after the pool
    // was destroyed while the process still ran. std::_Exit skips destructors and atexit handlers.
    EXPECT_EXIT(
        {
            {
                asio::thread_pool pool(1);
                auto child = shell_script("sleep 0.2").spawn(pool.get_executor());
                if (!child) std::_Exit(3);
            }  // the runtime is gone before the process ends, as at the program's exit
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
