#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell::detail {

// A page call to a plugin or core module: "plugin:<name>|<command>".
struct PluginCommand {
    std::string_view plugin;
    std::string_view command;
};

// Nothing for an own command of the application (a name without the "plugin:" prefix). A text
// with the prefix but no bar names the plugin only; its command is then empty.
std::optional<PluginCommand> parse_plugin_command(std::string_view text);

std::string command_not_found(std::string_view command_text);
std::string command_not_allowed(std::string_view command_text);

}  // namespace shell::detail
