/*
 * Shows desktop notifications for the page through libnotify. handle answers the permission
 * commands with a fixed grant, sends notify to notify(), and rejects a fixed list of other
 * commands as unsupported. notify() checks the options and makes sure a session bus is known and
 * libnotify is initialised. It then builds the notification with new_notification() and shows it.
 */
#include <libnotify/notify.h>

#include <array>
#include <memory>
#include <string>

#include "notification_page_script.h"
#include "shell/app.h"
#include "shell/plugin_args.h"
#include "shell/plugins.h"
#include "shell/session_bus.h"

namespace shell::plugins {
namespace {

// Servers show the program's icon and group by its desktop entry; both carry the installed name
// (the desktop entry's and its icon's), and the picture itself travels along for a program that
// is not installed.
NotifyNotification* new_notification(const AppContext& context, const std::string& title, const std::string& body) {
    // With an empty package name, no icon name and no desktop-entry hint are sent.
    const std::string& entry = context.package_info.package_name;
    // An empty body is passed as null, so no body is sent.
    NotifyNotification* notification = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(),
                                                               entry.empty() ? nullptr : entry.c_str());
    if (!entry.empty())
        notify_notification_set_hint(notification, "desktop-entry", g_variant_new_string(entry.c_str()));
    if (const auto& icon = context.default_window_icon;
        icon && icon->width > 0 && icon->rgba.size() >= std::size_t{icon->width} * icon->height * 4) {
        g_autoptr(GBytes) pixels = g_bytes_new(icon->rgba.data(), icon->rgba.size());
        // Rows are packed RGBA with 8 bits per channel, so the row stride is width × 4; our
        // references to the bytes and the pixbuf are dropped when this block ends.
        g_autoptr(GdkPixbuf) picture =
            gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                      static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
        notify_notification_set_image_from_pixbuf(notification, picture);
    }
    return notification;
}

// The desktop's notifications (the freedesktop notification service, through libnotify). The
// desktop asks nobody for permission, so it is always granted.
class NotificationPlugin final : public Plugin {
public:
    ~NotificationPlugin() override {
        if (notify_is_initted()) notify_uninit();
    }

    std::string_view name() const override { return "notification"; }

    std::string page_script() const override { return notification_page_script(); }

    bool handle(std::string_view command, Invoke& call) override {
        // The desktop asks no one, so each permission query is answered as granted, matching what
        // the page script stores.
        if (command == "request_permission" || command == "permission_state") {
            call.reply.resolve(Json("granted"));
        } else if (command == "is_permission_granted") {
            call.reply.resolve(Json(true));
        } else if (command == "notify") {
            if (auto shown = notify(call); shown) call.reply.resolve(Json());
            else call.reply.reject(shown.error());
        } else if (is_unsupported(command)) {
            // Listed commands this plugin does not offer are rejected with their name; unknown
            // ones return false instead.
            call.reply.reject(make_error(ErrorKind::notification_unsupported, std::string(command)));
        } else {
            return false;
        }
        return true;
    }

private:
    static bool is_unsupported(std::string_view command) {
        static constexpr std::array<std::string_view, 13> commands = {
            "register_action_types", "register_listener", "remove_listener",   "cancel", "get_pending",
            "remove_active",         "get_active",        "check_permissions", "show",   "batch",
            "list_channels",         "delete_channel",    "create_channel"};
        for (std::string_view c : commands)
            if (c == command) return true;
        return false;
    }

    static std::expected<void, Error> notify(const Invoke& call) {
        const PluginArgs args("notify", call.payload);
        // The payload must hold an options object; a missing or null title or body is read as
        // empty text, and any other non-string is refused.
        auto options = args.object("options");
        if (!options) return std::unexpected(args_error(std::move(options.error())));
        const auto text = [&](const char* key) -> std::expected<std::string, Error> {
            const auto found = options->find(key);
            if (found == options->end() || found->is_null()) return std::string();
            if (!found->is_string())
                return std::unexpected(
                    args_error(args.invalid("options", std::string("`") + key + "` must be a string")));
            return found->get<std::string>();
        };
        auto title = text("title");
        if (!title) return std::unexpected(std::move(title.error()));
        auto body = text("body");
        if (!body) return std::unexpected(std::move(body.error()));

        if (!session_bus_known()) return std::unexpected(make_error(ErrorKind::no_notification_bus));
        // The session bus is checked before libnotify is initialised with the app's name; a failed
        // init leaves it uninitialised, so the next call tries again.
        if (!notify_is_initted() && !notify_init(call.webview.app().context().package_info.name.c_str()))
            return std::unexpected(make_error(ErrorKind::notification_unreachable));
        // Handed to the notification service when shown; ours is given back when this call ends.
        g_autoptr(GObject) notification = G_OBJECT(new_notification(call.webview.app().context(), *title, *body));
        // A failure passes on the service's message, or "unknown error" when none was given.
        g_autoptr(GError) error = nullptr;
        if (notify_notification_show(NOTIFY_NOTIFICATION(notification), &error)) return {};
        return std::unexpected(
            make_error(ErrorKind::notification_not_shown, error != nullptr ? error->message : "unknown error"));
    }
};

}  // namespace

std::unique_ptr<Plugin> make_notification() { return std::make_unique<NotificationPlugin>(); }

}  // namespace shell::plugins
