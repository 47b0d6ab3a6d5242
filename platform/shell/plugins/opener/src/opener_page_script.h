#pragma once

#include <string>

namespace shell::plugins {

// The page's link rule: clicks that leave the page for an outside address go to the opener.
std::string opener_page_script();

}  // namespace shell::plugins
