#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace shell::gtk {

// Keeps every frame of the view on the local page origin: a navigation anywhere else, in the top
// frame or in any inner frame, is refused, and so is every request for a new window. An http or
// https link the user followed is handed to on_external_link instead (the frames stay where
// they are).
void keep_on_local_origin(WebKitWebView* view, std::function<void(const std::string& url)> on_external_link);

// The addresses a frame of the view may show: the local origin, and the empty and inline
// documents that take their origin from the page that made them.
bool may_show(const char* uri);

}  // namespace shell::gtk
