#pragma once

#include <functional>
#include <string>

namespace shell {

// A window of the application, found by its label. Use it on the main thread only.
class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void set_focus() = 0;
    // Asks the window manager to minimise the window; it stays reachable from the task bar.
    virtual void minimize() = 0;
    virtual bool is_visible() const = 0;

    // The toolkit's own window (a GtkWindow here), for a plugin's dialog that stands over it.
    virtual void* toolkit_window() const { return nullptr; }

    // Called when the user asks to close the window; answering true keeps it open.
    using CloseRequested = std::function<bool(Window&)>;
    virtual void on_close_requested(CloseRequested handler) = 0;
};

}  // namespace shell
