#pragma once

#include <shell/os_error.h>

#include <string>
#include <system_error>

namespace reelkeeper {

// A failed file operation as the page reads it, in the form the shell gives every system error:
// the system's message for the errno value followed by " (os error N)".
inline std::string fs_error_text(int error_number) { return shell::os_error_text(error_number); }

inline std::string fs_error_text(const std::error_code& error) { return shell::os_error_text(error); }

}  // namespace reelkeeper
