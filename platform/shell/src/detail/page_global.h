#pragma once

#include <cstdint>
#include <string>

#include "shell/invoke.h"

namespace shell::detail {

// The object the native bootstrap script puts on every page; the page-side modules and the
// native side talk to each other through it.
inline constexpr const char* page_global = "__REELKEEPER__";

// Script that runs the page's callback registered under this id with one JSON argument.
std::string run_callback_script(std::uint64_t callback_id, const Json& argument);

}  // namespace shell::detail
