#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace reelkeeper::test {

// A program the test starts, with its standard input and output on pipes and its standard error
// in `error_file` when one is named. Whatever still runs when the object goes is killed and
// reaped, so no test leaves a process behind.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                          const std::string& error_file = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The next line of its output without the line break, or nothing when none came in time.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    void close_input();
    void signal(int number) const;

    // Its exit code (128 + the signal when a signal ended it), or nothing while it still runs.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    bool running();

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
    std::optional<int> exit_code_;
};

// A private session bus for one test binary, exported as DBUS_SESSION_BUS_ADDRESS.
class DbusSession {
public:
    DbusSession();
    const std::string& address() const { return address_; }

private:
    ChildProcess daemon_;
    std::string address_;
};

}  // namespace reelkeeper::test
