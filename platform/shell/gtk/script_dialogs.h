#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace shell::gtk {

// The page's alerts, confirmations and prompts as dialogs of their own, owned by the view's
// window and named with the product, instead of the web view's box titled with the page address.
// A view under automation keeps the web view's own, which the driver answers.
void present_script_dialogs(WebKitWebView* view, const std::string& product_name);

}  // namespace shell::gtk
