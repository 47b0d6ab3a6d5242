#pragma once

#include <string_view>

#include "shell/invoke.h"

namespace shell::opener {

// Whether the grant lets the page open this address: an allow entry's "url" pattern matches it
// and no deny entry's does. Without a grant nothing may be opened.
bool url_allowed(const std::optional<ResolvedPermission>& permission, std::string_view url);

}  // namespace shell::opener
