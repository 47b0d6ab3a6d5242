/*
 * Writes the resolved table as C++ source through CppEmitter. Allowed and denied grants become one
 * CommandGrant array per command plus one GrantedCommand array per direction. Command scopes and
 * global scopes become arrays of JSON text, and permission_table_initializer joins everything into
 * one designated initializer. Grant scope indices are written as they stand and command_scopes is
 * written in table order, so each index still names its slot.
 */
#include "permission_table_source.h"

#include <map>
#include <vector>

namespace reelkeeper::tools {
namespace {

std::string scopes_initializer(const Scopes& scopes) {
    // Each list is written as the string literal of its compact JSON text.
    return "{" + CppEmitter::text(scopes.allow.dump()) + ", " + CppEmitter::text(scopes.deny.dump()) + "}";
}

class GrantEmitter {
public:
    explicit GrantEmitter(CppEmitter& emitter) : emitter_(emitter) {}

    std::string commands(std::string_view prefix, const std::map<std::string, std::vector<Grant>>& commands) {
        std::vector<std::string> entries;
        for (const auto& [command, grants] : commands) {
            std::vector<std::string> initializers;
            for (const Grant& grant : grants) initializers.push_back(initializer(grant));
            entries.push_back("{" + CppEmitter::text(command) + ", " +
                              emitter_.array("CommandGrant", std::string(prefix) + "_grants", initializers) + "}");
        }
        return emitter_.array("GrantedCommand", prefix, entries);
    }

private:
    std::string initializer(const Grant& grant) {
        const std::string scope =
            grant.command_scope ? "std::size_t{" + std::to_string(*grant.command_scope) + "}" : "std::nullopt";
        return "{" + windows(grant.windows) + ", " + CppEmitter::flag(grant.local) + ", " + scope + ", " +
               CppEmitter::text(grant.identifier) + "}";
    }

    // Every grant of a capability names the same windows; they are written out once.
    std::string windows(const std::vector<std::string>& patterns) {
        // Keyed by the whole pattern list and shared by the allowed and denied passes, since one
        // GrantEmitter writes both, so each distinct window list becomes one array.
        auto [it, added] = windows_.try_emplace(patterns);
        if (added) it->second = emitter_.text_array("grant_windows", patterns);
        return it->second;
    }

    CppEmitter& emitter_;
    std::map<std::vector<std::string>, std::string> windows_;
};

}  // namespace

std::string permission_table_initializer(const ResolvedTable& table, CppEmitter& emitter) {
    GrantEmitter grants(emitter);
    const std::string allowed = grants.commands("allowed", table.allowed);
    const std::string denied = grants.commands("denied", table.denied);
    std::vector<std::string> command_scopes;
    for (const Scopes& scopes : table.command_scopes) command_scopes.push_back(scopes_initializer(scopes));
    std::vector<std::string> global_scopes;
    for (const auto& [plugin, scopes] : table.global_scopes)
        global_scopes.push_back("{" + CppEmitter::text(plugin) + ", " + scopes_initializer(scopes) + "}");
    return "{.allowed = " + allowed + ", .denied = " + denied +
           ", .command_scopes = " + emitter.array("ScopeEntries", "command_scopes", command_scopes) +
           ", .global_scopes = " + emitter.array("PluginScope", "global_scopes", global_scopes) + "}";
}

}  // namespace reelkeeper::tools
