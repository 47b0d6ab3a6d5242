#pragma once

#include <string>
#include <system_error>

namespace shell {

// A failed system call as the page sees it: the system's message, then " (os error N)".
inline std::string os_error_text(int error_number) {
    return std::system_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace shell
