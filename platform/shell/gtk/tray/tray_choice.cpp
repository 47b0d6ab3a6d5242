#include <gio/gio.h>
#include <unistd.h>

#include <atomic>

#include "shell/session_bus.h"
#include "shell_tray_icon.h"
#include "status_notifier_names.h"

namespace shell::gtk {

Held<GDBusConnection> session_bus_if_running() {
    if (!session_bus_known()) return nullptr;
    return Held<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
}

bool status_notifier_watcher_present(GDBusConnection* connection) {
    const HeldVariant answer(
        g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", status_notifier_watcher_name),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    if (!answer) return false;
    gboolean owned = FALSE;
    g_variant_get(answer.get(), "(b)", &owned);
    return owned == TRUE;
}

namespace {

// Holds one of the two backends and moves the icon between them as the watcher comes and goes, so
// a panel started after the program (or restarted) gets the item and one that ends leaves the
// XEmbed icon behind. Both backends hand their events straight to the tray's handlers.
class DesktopTray final : public ShellTrayIcon {
public:
    DesktopTray(std::string id, std::string item_id, TrayIconSpec spec, AppHandle& app)
        : ShellTrayIcon(id, spec, app), item_id_(std::move(item_id)) {}

    ~DesktopTray() override {
        if (watch_ != 0) g_bus_unwatch_name(watch_);
        shown_.reset();
        bus_.reset();
    }

    std::expected<void, Error> build() {
        bus_ = session_bus_if_running();
        if (bus_ && status_notifier_watcher_present(bus_.get())) show_as_item();
        if (!shown_) {
            auto icon = make_status_icon(id(), spec(), app());
            if (!icon) return std::unexpected(std::move(icon.error()));
            shown_ = std::move(*icon);
        }
        if (bus_)
            watch_ =
                g_bus_watch_name_on_connection(bus_.get(), status_notifier_watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               on_watcher_appeared, on_watcher_vanished, this, nullptr);
        return {};
    }

    bool hosted() const override { return shown_->hosted(); }

private:
    // A watcher that refuses the item leaves the icon where it was.
    void show_as_item() {
        auto item = make_status_notifier_item(id(), item_id_, spec(), app());
        if (!item) return;
        shown_ = std::move(*item);
        as_item_ = true;
    }

    void show_as_tray_icon() {
        auto icon = make_status_icon(id(), spec(), app());
        if (!icon) return;
        shown_ = std::move(*icon);
        as_item_ = false;
    }

    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        auto* tray = static_cast<DesktopTray*>(self);
        if (!tray->as_item_) tray->show_as_item();
    }

    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
        auto* tray = static_cast<DesktopTray*>(self);
        if (tray->as_item_) tray->show_as_tray_icon();
    }

    std::string item_id_;
    Held<GDBusConnection> bus_;
    guint watch_ = 0;
    std::unique_ptr<ShellTrayIcon> shown_;
    bool as_item_ = false;
};

// The same on every start: the application's identifier, numbered from the second icon on.
std::string stable_item_id(const AppHandle& app, unsigned ordinal) {
    std::string base = app.context().config.identifier;
    if (base.empty()) base = g_get_prgname() != nullptr ? g_get_prgname() : "tray";
    return ordinal == 0 ? base : base + "-" + std::to_string(ordinal);
}

}  // namespace

std::expected<std::unique_ptr<ShellTrayIcon>, Error> make_tray_icon(TrayIconSpec spec, AppHandle& app) {
    static std::atomic<unsigned> counter{0};
    const unsigned ordinal = counter++;
    std::string id = spec.id.value_or(std::to_string(getpid()) + "-" + std::to_string(ordinal));
    std::string item_id = spec.id.value_or(stable_item_id(app, ordinal));
    auto tray = std::make_unique<DesktopTray>(std::move(id), std::move(item_id), std::move(spec), app);
    if (auto built = tray->build(); !built) return std::unexpected(std::move(built.error()));
    return tray;
}

}  // namespace shell::gtk
