#include "detail/app_module.h"

#include "shell/plugin_args.h"

namespace shell::detail {
namespace {

std::string version_text(const SemVer& version) {
    std::string text =
        std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
    if (!version.pre_release.empty()) text += "-" + version.pre_release;
    if (!version.build.empty()) text += "+" + version.build;
    return text;
}

}  // namespace

bool AppModule::handle(std::string_view command, Invoke& call) {
    if (command == "version") {
        call.reply.resolve(version_text(context_.package_info.version));
    } else if (command == "name") {
        call.reply.resolve(context_.package_info.name);
    } else if (command == "shell_version") {
        call.reply.resolve(shell_version_text);
    } else if (command == "identifier") {
        call.reply.resolve(context_.config.identifier);
    } else if (command == "bundle_type") {
        // The program runs from its install folder, not from a package format of its own.
        call.reply.resolve(nullptr);
    } else if (command == "supports_multiple_windows") {
        call.reply.resolve(true);
    } else if (command == "register_listener" || command == "remove_listener") {
        // The application events a page may listen for come from mobile systems; none ever
        // arrives here, so a subscription is checked and there is nothing more to keep.
        const PluginArgs args(call.command, call.payload);
        auto event = args.text("event");
        auto handler = args.integer("handler");
        if (!event) call.reply.reject(std::move(event.error()));
        else if (!handler) call.reply.reject(std::move(handler.error()));
        else call.reply.resolve(nullptr);
    } else {
        return false;
    }
    return true;
}

}  // namespace shell::detail
