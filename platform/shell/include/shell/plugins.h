#pragma once

#include <chrono>
#include <memory>

#include "shell/plugin.h"

// The nine plugins and the credentials plugin, each registered under its name. Each factory builds its plugin with the
// settings the program uses (none, or an empty list where a list is taken).
namespace shell::plugins {

std::unique_ptr<Plugin> make_shell();         // "shell": sidecar runner
std::unique_ptr<Plugin> make_store();         // "store": key-value store in JSON files
std::unique_ptr<Plugin> make_dialog();        // "dialog"
std::unique_ptr<Plugin> make_fs();            // "fs"
std::unique_ptr<Plugin> make_notification();  // "notification"
// "http": a transfer that moves nothing for `stall_limit` fails.
std::unique_ptr<Plugin> make_http(std::chrono::milliseconds stall_limit = std::chrono::seconds(60));
std::unique_ptr<Plugin> make_global_shortcut();  // "global-shortcut": no shortcuts, no native handler
std::unique_ptr<Plugin> make_autostart();        // "autostart": no launch arguments
std::unique_ptr<Plugin> make_opener();           // "opener": default link rule
std::unique_ptr<Plugin> make_credentials();      // "credentials": secrets in the Secret Service

}  // namespace shell::plugins
