#include "session_instance.h"

#include <utility>

#include "shell/session_bus.h"

namespace shell::gtk {

SessionInstance::~SessionInstance() {
    if (application_) g_signal_handlers_disconnect_by_data(application_.get(), this);
}

bool SessionInstance::claim(const std::string& identifier, std::function<void()> on_second_start) {
    // Without a bus GLib would start one through the X server; a name that is no application
    // name cannot be held. Either way the program runs on its own, as it would without a guard.
    if (!session_bus_known() || !g_application_id_is_valid(identifier.c_str())) return true;
    application_.reset(g_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    on_second_start_ = std::move(on_second_start);
    g_signal_connect(application_.get(), "activate", G_CALLBACK(on_activate), this);
    if (!g_application_register(application_.get(), nullptr, nullptr)) return true;
    if (!g_application_get_is_remote(application_.get())) return true;

    g_application_activate(application_.get());
    // The request is only queued; it must have left before this process ends.
    if (GDBusConnection* bus = g_application_get_dbus_connection(application_.get()))
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return false;
}

void SessionInstance::on_activate(GApplication*, gpointer self) {
    auto* instance = static_cast<SessionInstance*>(self);
    if (instance->on_second_start_) instance->on_second_start_();
}

}  // namespace shell::gtk
