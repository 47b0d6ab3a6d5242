/*
 * Decides whether a window may run a command and, if so, which scope entries come with it. check
 * first looks up denials for the command text and refuses on any that applies to the caller's
 * label. It then walks the allowed grants, takes the identifier from the first that applies, and
 * gathers allow and deny entries from each applying grant's command_scopes index, followed by the
 * plugin's global scope. allow adds a local grant and returns the table so calls can be chained.
 */
#include <fnmatch.h>

#include <string>

#include "detail/command_name.h"
#include "shell/permissions.h"

namespace shell {
namespace {

// fnmatch runs with flags 0, so '*' also crosses '/' and a leading dot; an empty pattern list
// never matches.
bool matches_any(const std::vector<std::string>& patterns, const std::string& label) {
    for (const std::string& pattern : patterns)
        if (fnmatch(pattern.c_str(), label.c_str(), 0) == 0) return true;
    return false;
}

// The window's one web view carries the window's label.
bool applies(const CommandGrant& grant, const std::string& label) {
    // Grants not marked local never apply, whatever their patterns.
    if (!grant.local) return false;
    if (!matches_any(grant.windows, label)) return false;
    // An empty webview list admits any web view of a matching window; otherwise the same label
    // must also match a webview pattern.
    return grant.webviews.empty() || matches_any(grant.webviews, label);
}

// The std::less<> comparator lets a string_view key find std::string entries without building a
// string.
const std::vector<CommandGrant>* grants_of(const std::map<std::string, std::vector<CommandGrant>, std::less<>>& map,
                                           std::string_view command_text) {
    auto found = map.find(command_text);
    return found == map.end() ? nullptr : &found->second;
}

void append(Json& to, const Json& entries) {
    for (const Json& entry : entries) to.push_back(entry);
}

}  // namespace

PermissionTable& PermissionTable::allow(std::string command_text, std::vector<std::string> windows,
                                        std::optional<std::size_t> command_scope) {
    // The grant has no webview patterns and an empty identifier, so it gives an empty identifier
    // if it is the first grant that applies.
    allowed[std::move(command_text)].push_back({std::move(windows), {}, true, command_scope, {}});
    return *this;
}

std::expected<ResolvedPermission, std::string> PermissionTable::check(std::string_view window_label,
                                                                      std::string_view command_text,
                                                                      std::string_view plugin) const {
    const std::string label(window_label);
    // Denials win: one applying denial refuses the command even when an allowed grant also
    // applies.
    if (const auto* denials = grants_of(denied, command_text))
        for (const CommandGrant& denial : *denials)
            if (applies(denial, label)) return std::unexpected(detail::command_not_allowed(command_text));

    const auto* grants = grants_of(allowed, command_text);
    ResolvedPermission permission;
    bool granted = false;
    if (grants != nullptr) {
        for (const CommandGrant& grant : *grants) {
            if (!applies(grant, label)) continue;
            if (!granted) permission.identifier = grant.identifier;
            granted = true;
            // A scope index at or past the end of command_scopes adds nothing, but the grant still
            // counts as granted.
            if (grant.command_scope && *grant.command_scope < command_scopes.size()) {
                append(permission.allow_scopes, command_scopes[*grant.command_scope].allow);
                append(permission.deny_scopes, command_scopes[*grant.command_scope].deny);
            }
        }
    }
    // Denied and never-allowed commands get the same error text.
    if (!granted) return std::unexpected(detail::command_not_allowed(command_text));
    // Global entries are appended after every command scope's entries and are looked up by plugin
    // name.
    if (auto global = global_scopes.find(plugin); global != global_scopes.end()) {
        append(permission.allow_scopes, global->second.allow);
        append(permission.deny_scopes, global->second.deny);
    }
    return permission;
}

}  // namespace shell
