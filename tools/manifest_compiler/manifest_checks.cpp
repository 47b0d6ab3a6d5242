/*
 * Syntax checks for manifest values. Each pattern is a function-local static, compiled on its
 * first use, and regex_match succeeds only when the whole text matches, never on a part of it.
 */
#include "manifest_checks.h"

#include <filesystem>
#include <regex>
#include <string>

namespace reelkeeper::tools {

namespace {
bool matches(std::string_view text, const std::regex& pattern) {
    return std::regex_match(text.begin(), text.end(), pattern);
}
}  // namespace

bool is_semantic_version(std::string_view text) {
    static const std::regex pattern(
        R"((0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
        R"((-(0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)(\.(0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*))*)?)"
        R"((\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?)");
    // "1.2.3-rc.1+build.5" passes; "01.2.3" and "1.2" fail.
    return matches(text, pattern);
}

bool is_reverse_domain(std::string_view text) {
    // "a.b" passes, while a single label such as "app" fails, because at least one dotted label
    // must follow.
    static const std::regex pattern(R"([A-Za-z][A-Za-z0-9-]*(\.[A-Za-z0-9][A-Za-z0-9-]*)+)");
    return matches(text, pattern);
}

bool is_permission_identifier(std::string_view text) {
    static const std::regex pattern(R"([a-z][a-z0-9-]*(:[a-z0-9][a-z0-9-]*)+)");
    return matches(text, pattern);
}

bool is_package_name(std::string_view text) {
    static const std::regex pattern(R"([a-z0-9]+(-[a-z0-9]+)*)");
    return matches(text, pattern);
}

bool is_http_url(std::string_view text) {
    static const std::regex pattern(R"(https?://[A-Za-z0-9.-]+(:[0-9]{1,5})?(/[^\s]*)?)");
    return matches(text, pattern);
}

bool is_contained_relative_path(std::string_view text) {
    const std::filesystem::path path(text);
    if (text.empty() || path.is_absolute()) {
        return false;
    }
    // The check is made per path component, so "a/../b" is refused even though it stays inside the
    // tree, while "a/..b" passes because that component is "..b".
    for (const auto& part : path) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

}  // namespace reelkeeper::tools
