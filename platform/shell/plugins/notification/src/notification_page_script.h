#pragma once

#include <string>

namespace shell::plugins {

// Puts the notification plugin behind the page's standard Notifications interface.
std::string notification_page_script();

}  // namespace shell::plugins
