#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "permission_catalog.h"

namespace reelkeeper::tools {

// One entry of a capability: a permission identifier, with the scope its commands get if any.
struct CapabilityEntry {
    std::string identifier;
    Json allow = Json::array();
    Json deny = Json::array();
    bool has_scope() const { return !allow.empty() || !deny.empty(); }
};

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    bool local = true;
    std::vector<CapabilityEntry> entries;
};

struct Grant {
    std::vector<std::string> windows;
    bool local = true;
    std::optional<std::size_t> command_scope;
    std::string identifier;
};

struct Scopes {
    Json allow = Json::array();
    Json deny = Json::array();
};

// What the shell consults at run time: grants by command text ("plugin:<plugin>|<command>"),
// the command scopes that capability entries bring, and each plugin's global scope from the
// permissions it was granted.
struct ResolvedTable {
    std::map<std::string, std::vector<Grant>> allowed;
    std::map<std::string, std::vector<Grant>> denied;
    std::vector<Scopes> command_scopes;
    std::map<std::string, Scopes> global_scopes;
};

// The platform whose permissions are compiled in.
inline constexpr std::string_view target_platform = "linux";

ResolvedTable resolve_permissions(const PermissionCatalog& catalog, const std::vector<Capability>& capabilities,
                                  Problems& problems);

}  // namespace reelkeeper::tools
