/*
 * Builds the notification plugin as a stub that rejects every command as unavailable.
 */
#include <memory>

#include "shell/plugins.h"
#include "unavailable_plugin.h"

namespace shell::plugins {

std::unique_ptr<Plugin> make_notification() { return std::make_unique<UnavailablePlugin>("notification"); }

}  // namespace shell::plugins
