/*
 * Builds the http plugin as an unavailable stub, so the timeout argument goes unused.
 */
#include <memory>

#include "shell/plugins.h"
#include "unavailable_plugin.h"

namespace shell::plugins {

std::unique_ptr<Plugin> make_http(std::chrono::milliseconds) { return std::make_unique<UnavailablePlugin>("http"); }

}  // namespace shell::plugins
