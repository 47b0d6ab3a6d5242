#pragma once

#include <gio/gio.h>

#include "../glib_holder.h"

namespace shell::gtk {

inline constexpr const char* status_notifier_watcher_name = "org.kde.StatusNotifierWatcher";
inline constexpr const char* status_notifier_watcher_path = "/StatusNotifierWatcher";

// The session bus, or nullptr when there is none; never starts one.
Held<GDBusConnection> session_bus_if_running();

// Whether a StatusNotifierWatcher owns its name on that bus.
bool status_notifier_watcher_present(GDBusConnection* connection);

}  // namespace shell::gtk
