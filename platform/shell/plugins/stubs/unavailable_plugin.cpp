/*
 * Rejects every command with a message naming the plugin, and returns true so no not-found answer
 * follows.
 */
#include "unavailable_plugin.h"

namespace shell::plugins {

bool UnavailablePlugin::handle(std::string_view, Invoke& call) {
    call.reply.reject("Das Plugin " + name_ + " ist noch nicht verfügbar.");
    return true;
}

}  // namespace shell::plugins
