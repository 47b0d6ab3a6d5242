#pragma once

#include <string_view>

namespace reelkeeper::tools {

// "MAJOR.MINOR.PATCH[-pre][+build]", numbers without leading zeros.
bool is_semantic_version(std::string_view text);
// Dot-separated labels, at least two: the maker's domain reversed, then the product.
bool is_reverse_domain(std::string_view text);
// "<key>:<name>", the key itself possibly "core:<module>".
bool is_permission_identifier(std::string_view text);
// Lower-case words joined by hyphens.
bool is_package_name(std::string_view text);
bool is_http_url(std::string_view text);
// A relative path that stays inside the source tree.
bool is_contained_relative_path(std::string_view text);

}  // namespace reelkeeper::tools
