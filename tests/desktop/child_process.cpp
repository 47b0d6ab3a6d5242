/*
 * Starts a test program with fork and execvp, keeping the write end of its stdin pipe and the read
 * end of its stdout pipe in the parent. read_line splits the output into lines through a buffer
 * that keeps the bytes past the last newline between calls. wait_exit caches the status once
 * waitpid reports it, and the destructor kills and reaps only when no status was cached.
 * DbusSession uses it to start a session dbus-daemon and export the address it prints.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace reelkeeper::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                           const std::string& error_file) {
    int in[2], out[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the new program; the copies dup2 makes on 0
    // and 1 lack that flag, so they survive exec.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        if (!error_file.empty()) {
            const int error = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (error >= 0) dup2(error, STDERR_FILENO);
        }
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // On a failed exec the child leaves with 127 through _exit, which skips the exit handlers
        // and stdio buffers it copied from the parent.
        execvp(args[0], args.data());
        _exit(127);
    }
    // Without closing out[1] here, read would never see end of file after the child exits.
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
}

ChildProcess::~ChildProcess() {
    close_input();
    if (output_ >= 0) close(output_);
    // A cached status means the pid was already reaped and may now belong to another process, so
    // it is not signalled.
    if (!exit_code_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // At the deadline nothing is returned even if part of a line is buffered; a last line
        // without a newline is never returned.
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{output_, POLLIN, 0};
        // A poll that times out or is interrupted loops back, so the deadline check above ends the
        // wait.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        std::array<char, 4096> buffer{};
        const ssize_t n = read(output_, buffer.data(), buffer.size());
        if (n <= 0) return std::nullopt;
        pending_.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

void ChildProcess::close_input() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

void ChildProcess::signal(int number) const {
    if (pid_ > 0) kill(pid_, number);
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!exit_code_) {
        int status = 0;
        // WNOHANG lets the loop check every 20 ms until the deadline; with a zero timeout it
        // checks once.
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exit_code_;
}

bool ChildProcess::running() { return !wait_exit(std::chrono::milliseconds(0)); }

DbusSession::DbusSession() : daemon_({"dbus-daemon", "--session", "--nofork", "--print-address"}) {
    // With --print-address the daemon's first line of output is its bus address.
    const auto line = daemon_.read_line(std::chrono::seconds(10));
    if (!line || line->empty()) throw std::runtime_error("dbus-daemon did not start");
    address_ = *line;
    // Set in this process so every ChildProcess started afterwards inherits it.
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

}  // namespace reelkeeper::test
