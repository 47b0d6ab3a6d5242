#pragma once

#include <string>

namespace shell::opener {

// Hands an address to the desktop's default handler of its scheme, answering nobody; for links
// the user followed in a page. Main thread.
void open_in_default_handler(const std::string& url);

}  // namespace shell::opener
