#pragma once

#include <string_view>

#include "shell/invoke.h"

namespace shell {

// A URL scope pattern against an address: "*" stands for any text (also none, also across "/"),
// every other character stands for itself.
bool url_matches(std::string_view pattern, std::string_view url);

// The address against a grant's URL entries ({"url": pattern}): it must match an allow entry and
// no deny entry, a deny entry winning.
bool url_allowed(const ResolvedPermission& grant, std::string_view url);

}  // namespace shell
