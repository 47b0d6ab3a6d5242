/*
 * Routes each page call. Names of the form plugin:NAME|COMMAND go through the permission table and
 * then to the plugin found by name. Any other name goes to the application's command handler. A
 * call left unhandled, including one with no handler or no plugin, is rejected as not found. An
 * exception escaping a handler is passed to fatal.
 */
#include "detail/bridge.h"

#include <exception>
#include <string>
#include <utility>

#include "detail/command_name.h"
#include "shell/fatal.h"

namespace shell::detail {
namespace {

template <class F>
bool guarded(const std::string& command, F&& body) {
    try {
        // Each exception is handed to fatal with the command name and is never passed back to the
        // page.
        return body();
    } catch (const std::exception& e) {
        fatal("fault while handling command " + command + ": " + e.what());
    } catch (...) {
        fatal("fault while handling command " + command);
    }
}

}  // namespace

Bridge::Bridge(const PermissionTable& permissions, PluginLookup plugins, CommandHandler handler)
    : permissions_(permissions), plugins_(std::move(plugins)), handler_(std::move(handler)) {}

void Bridge::route(Invoke call) const {
    // Copies share the call; kept so a handler that declines can still be answered here.
    const Reply reply = call.reply;
    const std::string command = call.command;
    if (auto plugin_command = parse_plugin_command(command)) {
        route_plugin(call, plugin_command->plugin, plugin_command->command);
        return;
    }
    const bool handled = handler_ && guarded(command, [&] { return handler_(call); });
    if (!handled) reply.reject(command_not_found(command));
}

void Bridge::route_plugin(Invoke& call, std::string_view plugin, std::string_view command) const {
    const Reply reply = call.reply;
    const std::string text = call.command;
    // Refused before the plugin sees anything of the call.
    auto permission = permissions_.check(call.webview.window_label(), text, plugin);
    if (!permission) {
        reply.reject(std::move(permission.error()));
        return;
    }
    // The permission result travels on the call so the plugin can consult it.
    call.permission = std::move(*permission);
    Plugin* target = plugins_ ? plugins_(plugin) : nullptr;
    const bool handled = target != nullptr && guarded(text, [&] { return target->handle(command, call); });
    if (!handled) reply.reject(command_not_found(text));
}

}  // namespace shell::detail
