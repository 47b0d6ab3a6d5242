#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/context.h"

namespace shell::gtk {

// In builds for end-to-end tests a WebDriver session may drive the application: its requests for a
// browsing context are answered with the view that view_for_session gives (window "main"'s).
void allow_automation(WebKitWebContext* context, const std::string& product_name, const SemVer& version,
                      std::function<WebKitWebView*()> view_for_session);

}  // namespace shell::gtk
