#pragma once

#include <string>

namespace shell::detail {

// 24 bytes from the kernel's random source as 48 hex digits: not to be guessed.
std::string random_token();

}  // namespace shell::detail
