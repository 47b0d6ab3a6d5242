#pragma once

#include <webkit2/webkit2.h>

namespace shell::gtk {

// Drops onto the web view end with the shell: the page never sees them, and the web view never
// loads a dropped file or address in place of the page.
void keep_drops_from_page(WebKitWebView* view);

}  // namespace shell::gtk
