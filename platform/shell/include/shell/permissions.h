#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.h"

namespace shell {

// Scope entries as the plugins read them: JSON objects such as {"path": "$VIDEO/**"}.
struct ScopeEntries {
    Json allow = Json::array();
    Json deny = Json::array();
};

// One grant of a command: for the windows whose label matches one of the glob patterns (and,
// when any are given, the web views matching one of those), for calls of the local page only,
// with the command scope of that number if the grant brings one.
struct CommandGrant {
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    bool local = true;
    std::optional<std::size_t> command_scope;
    std::string identifier;  // the capability entry it came from
};

// The resolved permissions of the application's windows, built at build time from the permission
// manifests and the capabilities. A command without a matching grant is refused.
struct PermissionTable {
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;  // by command text
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
    std::vector<ScopeEntries> command_scopes;
    std::map<std::string, ScopeEntries, std::less<>> global_scopes;  // by plugin name

    // The grant of one plugin call "plugin:<plugin>|<command>" from the local page of this window:
    // its scopes are those of the matching grants' command scopes followed by the plugin's global
    // ones. A call nothing grants, or something denies, is refused with "Command <text> not
    // allowed by ACL". Only the local page's calls get this far (the web view refuses all others),
    // and a grant that is not for the local page would need remote addresses, which no capability
    // lists: it matches nothing.
    std::expected<ResolvedPermission, std::string> check(std::string_view window_label, std::string_view command_text,
                                                         std::string_view plugin) const;

    // Adds a grant of a command for the local page of the windows matching these patterns.
    PermissionTable& allow(std::string command_text, std::vector<std::string> windows = {"main"},
                           std::optional<std::size_t> command_scope = std::nullopt);
};

}  // namespace shell
