#pragma once

#include <expected>
#include <string>
#include <system_error>

#include <shell/os_error.h>

namespace reelkeeper {

// The system's message for an errno value followed by " (os error N)".
inline std::string fs_error_text(int error_number) { return shell::os_error_text(error_number); }

inline std::string fs_error_text(const std::error_code& error) { return shell::os_error_text(error); }

// Creates a folder with all missing parents; an existing folder is fine.
std::expected<void, std::string> create_dir_all(const std::string& dir);

}  // namespace reelkeeper
