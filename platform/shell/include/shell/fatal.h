#pragma once

#include <string_view>

namespace shell {

// The program-wide rule for faults: the message goes to standard error and the process ends at
// once, from whatever thread, with nothing unwound.
[[noreturn]] void fatal(std::string_view message);

}  // namespace shell
