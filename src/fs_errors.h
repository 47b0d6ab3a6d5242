#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace reelkeeper {

// The system's message for an errno value followed by " (os error N)".
inline std::string fs_error_text(int error_number) {
    return std::system_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

inline std::string fs_error_text(const std::error_code& error) { return fs_error_text(error.value()); }

// Creates a folder with all missing parents; an existing folder is fine.
std::expected<void, std::string> create_dir_all(const std::string& dir);

}  // namespace reelkeeper
