#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "strict_object.h"

namespace reelkeeper::tools {

// One permission of a key: commands it allows or denies, scope entries, and the platforms it
// applies to (all when none are listed).
struct Permission {
    std::vector<std::string> allow_commands;
    std::vector<std::string> deny_commands;
    Json allow_scope = Json::array();
    Json deny_scope = Json::array();
    std::optional<std::vector<std::string>> platforms;
};

// The permission manifest of one key ("fs", "core:window", ...): its permissions, its named
// sets and its default set. Members name a permission or set of the same key, or, with a colon,
// any identifier.
struct PermissionManifest {
    std::string key;
    std::vector<std::string> default_members;
    std::map<std::string, std::vector<std::string>> sets;
    std::map<std::string, Permission> permissions;
};

using PermissionCatalog = std::map<std::string, PermissionManifest>;

// Reads one permission manifest into the catalog, reporting every fault.
void add_permission_manifest(const Json& value, const std::string& where, PermissionCatalog& catalog,
                             Problems& problems);

// Scope entries are objects; "path" entries start with a path variable, "url" entries with a scheme.
void check_scope_entries(const Json& entries, const std::string& where, Problems& problems);

// The plugin a key's commands are sent to: "core:window" -> "window", "fs" -> "fs".
std::string plugin_of_key(const std::string& key);

}  // namespace reelkeeper::tools
