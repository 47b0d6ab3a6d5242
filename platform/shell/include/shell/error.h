#pragma once

// The shell's failures. An error says what failed as a kind, with the system's error number where
// one applies and the detail otherwise; text() forms the words the page reads, in one place.

#include <string>
#include <system_error>

namespace shell {

enum class ErrorKind {
    system,  // a system call failed; see os_error
    other,   // the detail as given
};

struct Error {
    ErrorKind kind = ErrorKind::other;
    int os_error = 0;  // errno, 0 when the failure had none
    std::string detail;

    // A system failure reads as the system's message for the number, then " (os error N)".
    std::string text() const {
        if (kind != ErrorKind::system) return detail;
        return std::system_category().message(os_error) + " (os error " + std::to_string(os_error) + ")";
    }
};

inline Error system_error(int error_number) { return Error{ErrorKind::system, error_number, {}}; }
inline Error system_error(const std::error_code& error) { return system_error(error.value()); }

}  // namespace shell
