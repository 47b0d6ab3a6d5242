#pragma once

#include <string>

namespace shell::gtk {

// The name of the script message channel that carries page calls to the native side.
inline constexpr const char* message_handler_name = "reelkeeper";

// Run first in every page: puts the bridge object on the page for the page-side modules.
std::string bootstrap_script();

}  // namespace shell::gtk
