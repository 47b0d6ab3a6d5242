#pragma once

#include <string>

namespace shell::gtk {

// The name of the script message channel that carries page calls to the native side.
inline constexpr const char* message_handler_name = "reelkeeper";

// Run first in every page: puts the bridge object on the page for the page-side modules.
// `asset_base` is the asset server's address for files ("" when it does not run).
std::string bootstrap_script(const std::string& asset_base);

}  // namespace shell::gtk
