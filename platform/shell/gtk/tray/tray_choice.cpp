#include <gio/gio.h>
#include <unistd.h>

#include <atomic>

#include "shell/session_bus.h"
#include "shell_tray_icon.h"
#include "status_notifier_names.h"

namespace shell::gtk {

GDBusConnection* session_bus_if_running() {
    if (!session_bus_known()) return nullptr;
    return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

bool status_notifier_watcher_present(GDBusConnection* connection) {
    GVariant* answer = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", status_notifier_watcher_name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr);
    if (answer == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(answer, "(b)", &owned);
    g_variant_unref(answer);
    return owned == TRUE;
}

std::expected<std::unique_ptr<ShellTrayIcon>, std::string> make_tray_icon(TrayIconSpec spec, AppHandle& app) {
    static std::atomic<unsigned> counter{0};
    std::string id = spec.id.value_or(std::to_string(getpid()) + "-" + std::to_string(counter++));

    bool watcher = false;
    if (GDBusConnection* bus = session_bus_if_running(); bus != nullptr) {
        watcher = status_notifier_watcher_present(bus);
        g_object_unref(bus);
    }
    if (watcher) {
        auto item = make_status_notifier_item(id, spec, app);
        if (item) return item;
        // A watcher that refuses the item leaves the XEmbed tray, which most such desktops also host.
    }
    return make_status_icon(std::move(id), std::move(spec), app);
}

}  // namespace shell::gtk
