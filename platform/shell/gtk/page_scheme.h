#pragma once

#include <webkit2/webkit2.h>

#include "shell/pages.h"

namespace shell::gtk {

// Serves the embedded page files under the local page origin of this web context. The files must
// outlive the context.
void register_page_scheme(WebKitWebContext* context, const PageFiles& files);

}  // namespace shell::gtk
