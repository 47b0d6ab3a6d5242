/*
 * Matches a URL against the url globs of a permission's allow and deny entries.
 */
#include "shell/opener_scope.h"

#include "url_glob.h"

namespace shell::opener {
namespace {

// Entries that are not objects or lack a string url are skipped; a list that is not an array
// matches nothing, so a missing allow list allows nothing.
bool any_matches(const Json& entries, std::string_view url) {
    if (!entries.is_array()) return false;
    for (const Json& entry : entries) {
        if (!entry.is_object()) continue;
        const auto pattern = entry.find("url");
        if (pattern != entry.end() && pattern->is_string() && url_glob_matches(pattern->get<std::string>(), url))
            return true;
    }
    return false;
}

}  // namespace

bool url_allowed(const std::optional<ResolvedPermission>& permission, std::string_view url) {
    if (!permission) return false;
    return any_matches(permission->allow_scopes, url) && !any_matches(permission->deny_scopes, url);
}

}  // namespace shell::opener
