#pragma once

#include <string>
#include <string_view>

namespace shell::gtk {

// 32 random bytes from the system's generator, as 64 hex digits.
std::string new_load_secret();

// Compares in time independent of where the texts differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace shell::gtk
