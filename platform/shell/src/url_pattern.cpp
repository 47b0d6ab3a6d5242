/*
 * Matches URLs against scope patterns in which '*' stands for any run of characters and every
 * other character must match exactly. url_allowed refuses a URL that matches any deny entry, and
 * otherwise allows it only when some allow entry matches. Entries that are not objects or lack a
 * string "url" are skipped.
 */
#include "shell/url_pattern.h"

namespace shell {
namespace {

bool any_entry_matches(const Json& entries, std::string_view url) {
    if (!entries.is_array()) return false;
    for (const Json& entry : entries) {
        if (!entry.is_object()) continue;
        auto pattern = entry.find("url");
        if (pattern != entry.end() && pattern->is_string() && url_matches(pattern->get_ref<const std::string&>(), url))
            return true;
    }
    return false;
}

}  // namespace

bool url_matches(std::string_view pattern, std::string_view url) {
    // Greedy with one step back to the last star: linear for the patterns scopes use.
    std::size_t p = 0, u = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (u < url.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = u;
        } else if (p < pattern.size() && pattern[p] == url[u]) {
            ++p;
            ++u;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            u = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool url_allowed(const ResolvedPermission& grant, std::string_view url) {
    return !any_entry_matches(grant.deny_scopes, url) && any_entry_matches(grant.allow_scopes, url);
}

}  // namespace shell
