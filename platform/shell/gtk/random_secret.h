#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shell::gtk {

// Random bytes from the system's generator, as twice as many hex digits.
std::string random_secret(std::size_t bytes = 32);

// Compares in time independent of where the texts differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace shell::gtk
