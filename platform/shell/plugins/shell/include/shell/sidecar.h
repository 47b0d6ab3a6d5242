#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "shell/app.h"
#include "shell/error.h"
#include "shell/invoke.h"
#include "shell/plugin.h"

// The sidecar runner: companion programs that ship beside the executable, started with three
// pipes, their output handed back piece by piece.
namespace shell::sidecar {

// A piece of output as one read of a pipe yields it: up to and including the first line feed
// among the bytes held, else up to and including the first carriage return, else (at the end of
// the output) what remains. The terminator stays in the piece.
struct StdoutPiece {
    Bytes bytes;
};
struct StderrPiece {
    Bytes bytes;
};
// Reading a pipe or awaiting the end of the process failed.
struct RunnerError {
    Error error;
};
// The process ended: its exit code when it exited, its signal when one killed it.
struct Terminated {
    std::optional<std::int32_t> code;
    std::optional<std::int32_t> signal;
};
using Event = std::variant<StdoutPiece, StderrPiece, RunnerError, Terminated>;

// Where the sidecar `name` lies for a program at `executable`: in the executable's folder, or in
// its parent when that folder is named "deps".
// Fails with no_parent_folder.
std::expected<std::filesystem::path, Error> resolve(const std::filesystem::path& executable, std::string_view name);

class Child;

// A process to start: the program and its arguments, each passed as one argument. It inherits
// the caller's working folder and environment.
class Command {
public:
    explicit Command(std::filesystem::path program) : program_(std::move(program)) {}

    Command& arg(std::string value) {
        args_.push_back(std::move(value));
        return *this;
    }
    Command& args(std::vector<std::string> values) {
        for (auto& value : values) args_.push_back(std::move(value));
        return *this;
    }
    // The process is killed when the program ends, however it ends (an exit, a signal, a kill).
    Command& end_with_program() {
        end_with_program_ = true;
        return *this;
    }

    const std::filesystem::path& program() const { return program_; }
    const std::vector<std::string>& arguments() const { return args_; }

    // Starts the process with its standard input, output and error on pipes. Its output is read
    // on `executor`. Fails with the system's error for the start, e.g. ENOENT for a missing program.
    std::expected<Child, Error> spawn(asio::any_io_executor executor) const;

private:
    std::filesystem::path program_;
    std::vector<std::string> args_;
    bool end_with_program_ = false;
};

// A started process and its stream of events: output pieces of both pipes in the order they
// were read, then Terminated once the process has ended and both pipes are read to their end,
// then the end of the stream. Dropping the Child lets the process run on.
class Child {
public:
    struct Shared;

    explicit Child(std::shared_ptr<Shared> shared);
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    ~Child();

    std::int32_t pid() const;

    // The next event, or nothing once the stream has ended.
    asio::awaitable<std::optional<Event>> next();

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace shell::sidecar

namespace shell::plugins {

// The plugin "shell": "execute" runs a sidecar of the runner scope for the page; its other page
// commands are not offered. Native code uses the runner directly.
class ShellPlugin : public Plugin {
public:
    std::string_view name() const override { return "shell"; }
    bool handle(std::string_view command, Invoke& call) override;

    // The sidecar `name` beside the running program, ready to take arguments. Fails with the
    // system's error when the program's own path cannot be read, or with no_parent_folder.
    std::expected<sidecar::Command, Error> sidecar(const AppHandle& app, std::string_view name) const;
};

}  // namespace shell::plugins
