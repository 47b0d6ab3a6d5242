#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/context.h"
#include "shell/invoke.h"
#include "shell/plugin.h"
#include "shell/resources.h"
#include "shell/runtime.h"
#include "shell/state.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace shell {

// The running application as commands, plugins and hooks see it.
class AppHandle {
public:
    virtual ~AppHandle() = default;

    template <class T>
    T& state() const {
        return states().get<T>();
    }

    virtual const StateRegistry& states() const = 0;
    virtual const AppContext& context() const = 0;
    virtual Runtime& runtime() = 0;

    // What the page holds by number. Any thread.
    virtual ResourceTable& resources() = 0;

    // Sends an event with a JSON payload to every web view. Any thread.
    virtual void emit(std::string_view event, const Json& payload) = 0;

    // Runs the function the page registered under this number, with one JSON argument, in that web
    // view, as long as the page that registered it is still loaded there. Any thread; calls from
    // one thread run in their order.
    virtual void run_page_callback(const WebviewRef& webview, std::uint64_t callback_id, Json argument) = 0;

    // Runs a function on the main thread (at once when already there, otherwise queued).
    virtual void run_on_main_thread(std::function<void()> work) = 0;

    // Main thread only. Nothing when no window has this label.
    virtual Window* window(std::string_view label) = 0;

    // The plugin registered under this name, or nothing.
    virtual Plugin* plugin(std::string_view name) = 0;

    template <class P>
    P* plugin_as(std::string_view name) {
        return dynamic_cast<P*>(plugin(name));
    }

    // Ends the event loop and the process with this code.
    virtual void exit(int code) = 0;

    // The running program's executable (sidecars are found beside it), or the system's error when
    // it cannot be read.
    virtual std::expected<std::filesystem::path, Error> executable_path() const = 0;

    // Main thread. Builds a tray icon that stays until the process ends; answers its id.
    virtual std::expected<std::string, Error> add_tray_icon(TrayIconSpec /*spec*/) {
        return std::unexpected(make_error(ErrorKind::no_tray));
    }

    // Main thread. Whether the desktop has a host for the tray icons now (a panel or tray that
    // shows them, or takes them as soon as they are built); without one a hidden window is lost.
    virtual bool tray_hosted() const { return false; }
};

}  // namespace shell
