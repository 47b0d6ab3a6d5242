/*
 * Gives the page three commands: is_enabled, enable and disable. Each works on the entry path
 * derived from the package name and settles the call's reply before returning. For any other
 * command it answers false, so another plugin can take it.
 */
#include <memory>

#include "shell/app.h"
#include "shell/autostart_entry.h"
#include "shell/plugins.h"

namespace shell::plugins {
namespace {

// Start at log-in as an XDG autostart entry named after the product; it starts the running
// program's own executable, with no arguments.
class AutostartPlugin final : public Plugin {
public:
    std::string_view name() const override { return "autostart"; }

    bool handle(std::string_view command, Invoke& call) override {
        AppHandle& app = call.webview.app();
        // The path is computed for every command, including ones this plugin then declines.
        const auto entry = autostart::entry_path(app.context().package_info.name);
        if (command == "is_enabled") {
            call.reply.resolve(Json(autostart::is_enabled(entry)));
        } else if (command == "enable") {
            const auto program = app.executable_path();
            // Without a known executable path nothing is written, and the call is rejected with
            // that error.
            if (!program) call.reply.reject(program.error());
            else
                settle(call,
                       autostart::enable(entry, autostart::entry_text(app.context().package_info.name, *program)));
        } else if (command == "disable") {
            settle(call, autostart::disable(entry));
        } else {
            return false;
        }
        return true;
    }

private:
    // Turns a void result into an empty Json answer, or into a rejection carrying the error.
    static void settle(Invoke& call, const std::expected<void, Error>& done) {
        if (done) call.reply.resolve(Json());
        else call.reply.reject(done.error());
    }
};

}  // namespace

std::unique_ptr<Plugin> make_autostart() { return std::make_unique<AutostartPlugin>(); }

}  // namespace shell::plugins
