/*
 * Handles only the "close" command by reading a resource id and closing it in the resource table;
 * other commands return false and get no reply.
 */
#include "detail/resources_module.h"

#include <string>

#include "shell/plugin_args.h"

namespace shell::detail {

bool ResourcesModule::handle(std::string_view command, Invoke& call) {
    if (command != "close") return false;
    auto rid = PluginArgs(command, call.payload).resource_id();
    // Once "close" is recognized the function returns true even on failure, because the rejection
    // is its reply.
    if (!rid) return call.reply.reject(rid.error()), true;
    if (!table_.close(*rid)) return call.reply.reject("resource " + std::to_string(*rid) + " does not exist"), true;
    call.reply.resolve(nullptr);
    return true;
}

}  // namespace shell::detail
