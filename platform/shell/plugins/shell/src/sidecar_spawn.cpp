#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/read.hpp>
#include <asio/readable_pipe.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/writable_pipe.hpp>

#include "shell/error.h"
#include "shell/pipe_reader.h"
#include "shell/sidecar.h"

extern char** environ;

namespace shell::sidecar {
namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Pipe ends that close themselves unless handed on.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int value) : fd(value) {}
    Fd(Fd&& other) noexcept : fd(other.release()) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

struct PipePair {
    Fd read_end;
    Fd write_end;
};

std::expected<PipePair, int> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
    PipePair pair;
    pair.read_end.fd = fds[0];
    pair.write_end.fd = fds[1];
    return pair;
}

}  // namespace

// What the process's readers, its exit watcher and the Child share.
struct Child::Shared {
    Shared(asio::any_io_executor executor, pid_t child_pid, int stdin_fd, int stdout_fd, int stderr_fd, int exit_fd)
        : pid(child_pid),
          stdin_pipe(executor, stdin_fd),
          stdout_pipe(executor, stdout_fd),
          stderr_pipe(executor, stderr_fd),
          exit_pipe(executor, exit_fd),
          events(executor, 64) {}

    pid_t pid;
    std::atomic<bool> ended{false};
    asio::writable_pipe stdin_pipe;
    asio::readable_pipe stdout_pipe;
    asio::readable_pipe stderr_pipe;
    // The exit watcher's report: the wait's errno (0 for none) and the wait status.
    asio::readable_pipe exit_pipe;
    // Nothing (the end of the stream) follows the last event.
    asio::experimental::concurrent_channel<void(asio::error_code, std::optional<Event>)> events;
};

namespace {

// Every value handed to a co_await below is a named local: g++ 12 destroys temporaries of a
// co_await expression twice.
asio::awaitable<bool> send(Child::Shared& shared, std::optional<Event> event) {
    auto [error] = co_await shared.events.async_send(asio::error_code{}, std::move(event), use_tuple);
    co_return !error;
}

asio::awaitable<void> read_pipe(std::shared_ptr<Child::Shared> shared, bool is_stdout) {
    asio::readable_pipe& pipe = is_stdout ? shared->stdout_pipe : shared->stderr_pipe;
    PieceSink deliver = [&shared, is_stdout](Bytes bytes) -> asio::awaitable<bool> {
        std::optional<Event> event;
        if (is_stdout) {
            event = StdoutPiece{std::move(bytes)};
        } else {
            event = StderrPiece{std::move(bytes)};
        }
        const bool sent = co_await send(*shared, std::move(event));
        co_return sent;
    };
    std::optional<Error> failure = co_await read_pieces(pipe, std::move(deliver));
    if (failure) {
        std::optional<Event> event = RunnerError{std::move(*failure)};
        co_await send(*shared, std::move(event));
    }
}

std::optional<Event> end_event(int wait_error, int status) {
    if (wait_error != 0) return RunnerError{system_error(wait_error)};
    if (WIFEXITED(status)) return Terminated{WEXITSTATUS(status), std::nullopt};
    if (WIFSIGNALED(status)) return Terminated{std::nullopt, WTERMSIG(status)};
    return Terminated{};
}

asio::awaitable<void> supervise(std::shared_ptr<Child::Shared> shared) {
    using namespace asio::experimental::awaitable_operators;
    co_await (read_pipe(shared, true) && read_pipe(shared, false));
    std::array<std::int32_t, 2> report{ECHILD, 0};
    auto [error, count] = co_await asio::async_read(shared->exit_pipe, asio::buffer(report), use_tuple);
    if (error || count != sizeof(report)) report = {error ? error.value() : ECHILD, 0};
    std::optional<Event> end = end_event(report[0], report[1]);
    if (co_await send(*shared, std::move(end))) {
        std::optional<Event> nothing;
        co_await send(*shared, std::move(nothing));
    }
}

// Waits for the process on a thread of its own, which owns nothing but the report's pipe end, so
// it may outlive everything else.
void watch_exit(pid_t pid, int report_fd) {
    std::thread([pid, report_fd] {
        // When the runtime went first, nobody reads the report: the write must fail with EPIPE
        // instead of raising SIGPIPE, which would end the whole program.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        int status = 0;
        pid_t result = -1;
        do {
            result = ::waitpid(pid, &status, 0);
        } while (result < 0 && errno == EINTR);
        const std::array<std::int32_t, 2> report{result < 0 ? errno : 0, status};
        (void)!::write(report_fd, report.data(), sizeof(report));
        ::close(report_fd);
    }).detach();
}

// The standard streams of a new process.
struct Streams {
    int input;
    int output;
    int errors;
};

// Starts the program with default signal handling and nothing blocked, whatever this thread has.
// Answers the pid or the start's error code.
std::expected<pid_t, int> spawn_process(const char* program, char* const argv[], Streams streams) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, streams.input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, streams.output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, streams.errors, STDERR_FILENO);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    const int result = ::posix_spawn(&pid, program, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) return std::unexpected(result);
    return pid;
}

// As spawn_process, for a process that must not outlive the program: the kernel kills it when
// the program's threads are gone. A spawn attribute cannot ask for that, so the child is forked
// and asks for it itself before it runs the program; it reports a failed start through a pipe
// that the program's start closes.
std::expected<pid_t, int> spawn_bound_process(const char* program, char* const argv[], Streams streams) {
    auto report = make_pipe();
    if (!report) return std::unexpected(report.error());
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(errno);
    if (pid == 0) {
        // Only calls that are safe after a fork of a threaded process.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // the program ended before the request held
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGCHLD, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::dup2(streams.input, STDIN_FILENO) >= 0 && ::dup2(streams.output, STDOUT_FILENO) >= 0 &&
            ::dup2(streams.errors, STDERR_FILENO) >= 0)
            ::execve(program, argv, environ);
        const int error = errno;
        (void)!::write(report->write_end.fd, &error, sizeof error);
        ::_exit(127);
    }
    ::close(report->write_end.release());
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report->read_end.fd, &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof error)) return pid;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(error);
}

}  // namespace

std::expected<Child, Error> Command::spawn(asio::any_io_executor executor) const {
    auto input = make_pipe();
    if (!input) return std::unexpected(system_error(input.error()));
    auto output = make_pipe();
    if (!output) return std::unexpected(system_error(output.error()));
    auto errors = make_pipe();
    if (!errors) return std::unexpected(system_error(errors.error()));
    auto exit_report = make_pipe();
    if (!exit_report) return std::unexpected(system_error(exit_report.error()));

    const std::string program = program_.string();
    std::vector<std::string> words;
    words.reserve(args_.size() + 1);
    words.push_back(program);
    words.insert(words.end(), args_.begin(), args_.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const Streams streams{input->read_end.fd, output->write_end.fd, errors->write_end.fd};
    auto started = end_with_program_ ? spawn_bound_process(program.c_str(), argv.data(), streams)
                                     : spawn_process(program.c_str(), argv.data(), streams);
    if (!started) return std::unexpected(system_error(started.error()));
    const pid_t pid = *started;

    auto shared = std::make_shared<Child::Shared>(executor, pid, input->write_end.release(), output->read_end.release(),
                                                  errors->read_end.release(), exit_report->read_end.release());
    watch_exit(pid, exit_report->write_end.release());
    asio::co_spawn(executor, supervise(shared), asio::detached);
    return Child(std::move(shared));
}

Child::Child(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() {
    // Nobody takes the events any more: let the readers stop instead of waiting to send.
    if (shared_) shared_->events.close();
}

std::int32_t Child::pid() const { return shared_->pid; }

asio::awaitable<std::optional<Event>> Child::next() {
    if (shared_->ended) co_return std::nullopt;
    auto [error, event] = co_await shared_->events.async_receive(use_tuple);
    if (error || !event) {
        shared_->ended = true;
        co_return std::nullopt;
    }
    co_return std::move(event);
}

}  // namespace shell::sidecar
