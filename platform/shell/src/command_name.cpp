/*
 * Splits plugin:NAME|COMMAND call names and formats the not-found and not-allowed messages.
 */
#include "detail/command_name.h"

namespace shell::detail {

std::optional<PluginCommand> parse_plugin_command(std::string_view text) {
    constexpr std::string_view prefix = "plugin:";
    if (!text.starts_with(prefix)) return std::nullopt;
    text.remove_prefix(prefix.size());
    const std::size_t bar = text.find('|');
    // Without a bar, the whole rest is the plugin name and the command is empty, so "plugin:fs"
    // gives fs and an empty command; both parts view the caller's text.
    if (bar == std::string_view::npos) return PluginCommand{text, {}};
    return PluginCommand{text.substr(0, bar), text.substr(bar + 1)};
}

std::string command_not_found(std::string_view command_text) {
    return "Command " + std::string(command_text) + " not found";
}

std::string command_not_allowed(std::string_view command_text) {
    return "Command " + std::string(command_text) + " not allowed by ACL";
}

}  // namespace shell::detail
