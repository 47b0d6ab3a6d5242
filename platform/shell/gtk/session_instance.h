#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "glib_holder.h"

namespace shell::gtk {

// The session's one instance of an application, held by its name on the session bus.
class SessionInstance {
public:
    SessionInstance() = default;
    ~SessionInstance();
    SessionInstance(const SessionInstance&) = delete;
    SessionInstance& operator=(const SessionInstance&) = delete;

    // True when this process now holds the name (or there is no bus to share it on); false when
    // another process held it and has been told of this start.
    bool claim(const std::string& identifier, std::function<void()> on_second_start);

private:
    static void on_activate(GApplication* application, gpointer self);

    Held<GApplication> application_;
    std::function<void()> on_second_start_;
};

}  // namespace shell::gtk
