/*
 * Dispatches the shell plugin's page commands and builds sidecar commands for native code.
 */
#include "execute.h"
#include "shell/plugins.h"
#include "shell/sidecar.h"

namespace shell::plugins {

bool ShellPlugin::handle(std::string_view command, Invoke& call) {
    if (command == "execute") {
        execute(call.webview.app(), call);
        return true;
    }
    // Process control commands are refused for the page with page_spawn_unavailable rather than
    // left unhandled.
    if (command == "spawn" || command == "stdin_write" || command == "kill" || command == "open") {
        call.reply.reject(make_error(ErrorKind::page_spawn_unavailable));
        return true;
    }
    return false;
}

// Resolves the sidecar beside the running executable and returns a Command without arguments;
// errors from either step pass through unchanged.
std::expected<sidecar::Command, Error> ShellPlugin::sidecar(const AppHandle& app, std::string_view name) const {
    const auto executable = app.executable_path();
    if (!executable) return std::unexpected(executable.error());
    auto program = sidecar::resolve(*executable, name);
    if (!program) return std::unexpected(std::move(program.error()));
    return sidecar::Command(std::move(*program));
}

std::unique_ptr<Plugin> make_shell() { return std::make_unique<ShellPlugin>(); }

}  // namespace shell::plugins
