/*
 * Serves the opener plugin's two page commands. open_url checks the address against the call's
 * permission with url_allowed and launches the default handler asynchronously. reveal_item_in_dir
 * checks the path against the opener's path scope, then asks the file manager over the session bus
 * to select it, falling back to opening its folder. Each asynchronous step owns a heap copy of the
 * Reply, freed in its callback, so the call is answered after handle has returned.
 */
#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <string>

#include "opener_page_script.h"
#include "shell/opener.h"
#include "shell/path_scope.h"
#include "shell/plugin_args.h"
#include "shell/plugins.h"
#include "shell/session_bus.h"
#include "shell/url_pattern.h"

namespace shell::plugins {
namespace {

// Turns a GIO error into launch_failed, with a fallback message when GIO gave none.
Error launch_error(const GError* error) {
    return make_error(ErrorKind::launch_failed, error != nullptr ? error->message : "unknown error");
}

// Hands addresses and files to the desktop: the default handler of an address's scheme, and the
// file manager for a file's folder.
class OpenerPlugin final : public Plugin {
public:
    std::string_view name() const override { return "opener"; }

    std::string page_script() const override { return opener_page_script(); }

    bool handle(std::string_view command, Invoke& call) override {
        const PluginArgs args(command, call.payload);
        if (command == "open_url") open_url(call, args);
        else if (command == "reveal_item_in_dir") reveal_item_in_dir(call, args);
        else return false;
        return true;
    }

private:
    static void open_url(const Invoke& call, const PluginArgs& args) {
        auto url = args.text("url");
        if (!url) return call.reply.reject(args_error(std::move(url.error())));
        // Without a grant nothing may be opened.
        if (!call.permission || !url_allowed(*call.permission, *url))
            return call.reply.reject(make_error(ErrorKind::url_not_openable, *url));
        launch(*url, call.reply);
    }

    // The default handler starts on its own; the call is answered once it has been started.
    static void launch(const std::string& uri, const Reply& reply) {
        g_app_info_launch_default_for_uri_async(
            uri.c_str(), nullptr, nullptr,
            [](GObject*, GAsyncResult* result, gpointer data) {
                // Taking ownership here deletes the Reply copy made at the call, whether it
                // resolves or rejects.
                std::unique_ptr<Reply> answer(static_cast<Reply*>(data));
                g_autoptr(GError) error = nullptr;
                if (g_app_info_launch_default_for_uri_finish(result, &error)) answer->resolve(Json());
                else answer->reject(launch_error(error));
            },
            new Reply(reply));
    }

    static void reveal_item_in_dir(const Invoke& call, const PluginArgs& args) {
        auto path = args.text("path");
        if (!path) return call.reply.reject(args_error(std::move(path.error())));
        // Held on the opener's scope before anything is looked at, so a refusal tells nothing
        // about what exists; a scope without path entries allows no path.
        auto allowed = PathScope::of_call(call, AddedFolders{}).check(*path);
        if (!allowed) return call.reply.reject(allowed.error());
        std::error_code error;
        const auto& absolute = *allowed;
        // A missing file is refused with the path as given, not the resolved one; an error from
        // exists also counts as missing.
        if (!std::filesystem::exists(absolute, error))
            return call.reply.reject(make_error(ErrorKind::path_not_found, *path));
        g_autoptr(GFile) file = g_file_new_for_path(absolute.c_str());
        g_autofree char* uri = g_file_get_uri(file);
        const std::string item_uri(uri);
        // Without a known session bus the file manager cannot be asked, so the folder is opened
        // directly.
        if (!session_bus_known()) return open_folder_of(absolute, call.reply);
        show_in_file_manager(item_uri, absolute, call.reply);
    }

    // The file manager's own interface selects the item in its folder; without one the folder opens.
    static void show_in_file_manager(const std::string& item_uri, const std::filesystem::path& path,
                                     const Reply& reply) {
        // Holds what the D-Bus callback needs; the path is kept so that a failed ShowItems can
        // still open the folder.
        struct Pending {
            Reply reply;
            std::filesystem::path path;
        };
        g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // If the bus cannot be reached now, the folder is opened as well.
        if (bus == nullptr) return open_folder_of(path, reply);
        const char* uris[] = {item_uri.c_str(), nullptr};
        // ShowItems takes the item URIs and an empty startup id, with a 10-second timeout; any
        // error, including no file manager answering, leads to opening the folder instead.
        g_dbus_connection_call(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                g_autoptr(GVariant) answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                if (answer != nullptr) {
                    pending->reply.resolve(Json());
                } else {
                    open_folder_of(pending->path, pending->reply);
                }
            },
            new Pending{reply, path});
    }

    static void open_folder_of(const std::filesystem::path& path, const Reply& reply) {
        // A directory is opened itself and a file opens its parent, e.g. /tmp/a.txt opens /tmp.
        const auto folder = std::filesystem::is_directory(path) ? path : path.parent_path();
        g_autoptr(GFile) file = g_file_new_for_path(folder.c_str());
        g_autofree char* uri = g_file_get_uri(file);
        launch(uri, reply);
    }
};

}  // namespace

std::unique_ptr<Plugin> make_opener() { return std::make_unique<OpenerPlugin>(); }

}  // namespace shell::plugins

namespace shell::opener {

// No callback is given, so a failure to launch goes unreported.
void open_in_default_handler(const std::string& url) {
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace shell::opener
