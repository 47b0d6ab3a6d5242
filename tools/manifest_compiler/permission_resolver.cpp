/*
 * Resolves capabilities into the table the shell consults at run time. Expander unfolds each
 * capability entry's identifier through default sets and named sets into leaf permissions, and
 * reports unknown keys, unknown names and cycles. resolve_permissions keeps the leaves for
 * target_platform and files a Grant under the command text of each allowed or denied command. It
 * also merges each leaf's scope entries into the global scope of that leaf's plugin.
 */
#include "permission_resolver.h"

#include <algorithm>
#include <set>

namespace reelkeeper::tools {
namespace {

struct Leaf {
    const PermissionManifest* manifest;
    std::string name;
    const Permission* permission;
};

// The key and the name of an identifier: the name follows the last colon.
std::pair<std::string, std::string> split_identifier(const std::string& identifier) {
    // With no colon, rfind gives npos and npos + 1 wraps to 0, so both halves are the whole
    // identifier: "fs" gives key "fs" and name "fs", while "core:window:default" gives key
    // "core:window" and name "default".
    const std::size_t colon = identifier.rfind(':');
    return {identifier.substr(0, colon), identifier.substr(colon + 1)};
}

class Expander {
public:
    Expander(const PermissionCatalog& catalog, Problems& problems) : catalog_(catalog), problems_(problems) {}

    // Every permission an identifier stands for, each once, sets and default sets unfolded.
    std::vector<Leaf> expand(const std::string& identifier, const std::string& where) {
        std::vector<Leaf> leaves;
        std::set<std::string> seen;
        std::vector<std::string> path;
        unfold(identifier, where, leaves, seen, path);
        return leaves;
    }

private:
    // path holds the sets being unfolded now and catches cycles; seen holds every identifier met
    // in this one expand call, so a permission reached through two sets gives one leaf.
    void unfold(const std::string& identifier, const std::string& where, std::vector<Leaf>& leaves,
                std::set<std::string>& seen, std::vector<std::string>& path) {
        // The cycle check must come before the seen check: an identifier on path is also in seen
        // and would otherwise be skipped without a report.
        if (std::ranges::find(path, identifier) != path.end()) {
            problems_.add(where + ": \"" + identifier + "\" contains itself");
            return;
        }
        if (!seen.insert(identifier).second) return;
        const auto [key, name] = split_identifier(identifier);
        const auto manifest = catalog_.find(key);
        if (manifest == catalog_.end()) {
            problems_.add(where + ": \"" + identifier + "\": no permission manifest has the key \"" + key + "\"");
            return;
        }
        const std::vector<std::string>* members = nullptr;
        // "default" is tested first, so a set or permission named "default" is never reached
        // through its identifier.
        if (name == "default") {
            members = &manifest->second.default_members;
        } else if (auto set = manifest->second.sets.find(name); set != manifest->second.sets.end()) {
            members = &set->second;
        } else if (auto leaf = manifest->second.permissions.find(name); leaf != manifest->second.permissions.end()) {
            leaves.push_back({&manifest->second, name, &leaf->second});
            return;
        } else {
            problems_.add(where + ": \"" + identifier + "\" is not a permission of \"" + key + "\"");
            return;
        }
        path.push_back(identifier);
        for (const auto& member : *members) {
            // A member without a colon belongs to the same key: member "read" under key "fs"
            // becomes "fs:read", while "core:window:default" stays as written.
            const std::string full = member.find(':') == std::string::npos ? key + ":" + member : member;
            unfold(full, where, leaves, seen, path);
        }
        path.pop_back();
    }

    const PermissionCatalog& catalog_;
    Problems& problems_;
};

bool applies_here(const Permission& permission) {
    return !permission.platforms ||
           std::ranges::find(*permission.platforms, target_platform) != permission.platforms->end();
}

std::string command_text(const PermissionManifest& manifest, const std::string& command) {
    return "plugin:" + plugin_of_key(manifest.key) + "|" + command;
}

bool same_grant(const Grant& a, const Grant& b) {
    return a.windows == b.windows && a.local == b.local && a.command_scope == b.command_scope;
}

void add_grant(std::vector<Grant>& grants, Grant grant) {
    if (std::ranges::none_of(grants, [&](const Grant& g) { return same_grant(g, grant); }))
        grants.push_back(std::move(grant));
}

void add_entries(Json& to, const Json& entries) {
    for (const Json& entry : entries)
        if (std::ranges::find(to, entry) == to.end()) to.push_back(entry);
}

}  // namespace

ResolvedTable resolve_permissions(const PermissionCatalog& catalog, const std::vector<Capability>& capabilities,
                                  Problems& problems) {
    ResolvedTable table;
    Expander expander(catalog, problems);
    for (const Capability& capability : capabilities) {
        for (const CapabilityEntry& entry : capability.entries) {
            const std::string where = capability.identifier + ": " + entry.identifier;
            std::optional<std::size_t> scope;
            if (entry.has_scope()) {
                // The slot is taken before expansion, so every grant of this entry carries this
                // index, and the slot stays even when the entry grants no command.
                scope = table.command_scopes.size();
                table.command_scopes.push_back({entry.allow, entry.deny});
            }
            bool grants_a_command = false;
            for (const Leaf& leaf : expander.expand(entry.identifier, where)) {
                if (!applies_here(*leaf.permission)) continue;
                const Grant grant{capability.windows, capability.local, scope, entry.identifier};
                for (const auto& command : leaf.permission->allow_commands) {
                    // Keyed by command text, e.g. key "core:window" and command "close" give
                    // "plugin:window|close"; add_grant drops a grant equal in windows, locality
                    // and scope to one already listed, even when it came from another identifier.
                    add_grant(table.allowed[command_text(*leaf.manifest, command)], grant);
                    grants_a_command = true;
                }
                // Denied commands do not count toward grants_a_command, so an entry that only
                // denies still has its scope reported.
                for (const auto& command : leaf.permission->deny_commands)
                    add_grant(table.denied[command_text(*leaf.manifest, command)], grant);
                const bool scoped = !leaf.permission->allow_scope.empty() || !leaf.permission->deny_scope.empty();
                if (scoped) {
                    Scopes& global = table.global_scopes[plugin_of_key(leaf.manifest->key)];
                    add_entries(global.allow, leaf.permission->allow_scope);
                    add_entries(global.deny, leaf.permission->deny_scope);
                }
            }
            if (scope && !grants_a_command) problems.add(where + ": brings a scope but grants no command to hold it");
        }
    }
    return table;
}

}  // namespace reelkeeper::tools
