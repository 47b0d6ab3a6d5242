#pragma once

#include <string>
#include <string_view>

namespace shell::gtk {

// The name of the script message channel that carries page calls to the native side.
inline constexpr const char* message_handler_name = "reelkeeper";

// Run first in every page's top frame: puts the bridge object on the page for the page-side
// modules. The secret (letters and digits only) goes with every call of this load;
// `asset_base` is the asset server's address for files ("" when it does not run).
std::string bootstrap_script(std::string_view secret, const std::string& asset_base);

}  // namespace shell::gtk
