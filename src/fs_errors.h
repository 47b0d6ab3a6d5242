#pragma once

#include <string>
#include <system_error>

namespace reelkeeper {

// The system's message for an errno value followed by " (os error N)".
inline std::string fs_error_text(int error_number) {
    return std::system_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

inline std::string fs_error_text(const std::error_code& error) { return fs_error_text(error.value()); }

}  // namespace reelkeeper
