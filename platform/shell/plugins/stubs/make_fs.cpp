/*
 * Builds the fs plugin as a stub that rejects every command as unavailable.
 */
#include <memory>

#include "shell/plugins.h"
#include "unavailable_plugin.h"

namespace shell::plugins {

std::unique_ptr<Plugin> make_fs() { return std::make_unique<UnavailablePlugin>("fs"); }

}  // namespace shell::plugins
