#pragma once

#include "shell/error.h"

#include <string>
#include <system_error>

namespace shell {

// A failed system operation as the page reads it: the system's message for the error number
// followed by " (os error N)".
inline std::string os_error_text(int error_number) { return system_error(error_number).text(); }

inline std::string os_error_text(const std::error_code& error) { return os_error_text(error.value()); }

}  // namespace shell
