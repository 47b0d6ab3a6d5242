#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.h"
#include "shell/invoke.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace shell::detail {

// What a web view hands to the application for one page call: the answer goes through the sink.
// Backends hand over only calls from the top frame of the local page.
struct IncomingCall {
    std::string webview_label;
    std::string command;
    InvokePayload payload;
    std::shared_ptr<Reply::Sink> sink;
};

// What the application gives every web view it asks the backend for.
struct WebviewHooks {
    std::string init_script;                    // run in the page before the page's own scripts
    std::function<void(IncomingCall)> on_call;  // main thread
    std::function<void(const std::string& webview_label)> on_page_started;  // main thread
    // An http or https link the user followed in the page; the page itself stays. Main thread.
    std::function<void(const std::string& url)> on_external_link;
};

// Sizes and positions in physical pixels.
struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};
struct PixelPosition {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

struct MonitorState {
    std::optional<std::string> name;
    PixelPosition position;
    PixelSize size;
    PixelPosition work_area_position;
    PixelSize work_area_size;
    double scale_factor = 1;
};

// What a window shows of itself at this moment, for the page's read-only window queries.
struct WindowState {
    std::string title;
    double scale_factor = 1;
    PixelPosition inner_position, outer_position;
    PixelSize inner_size, outer_size;
    bool fullscreen = false, minimized = false, maximized = false, focused = false, decorated = true, resizable = true,
         maximizable = true, minimizable = true, closable = true, visible = false, enabled = true,
         always_on_top = false;
    std::string theme;                    // "light" or "dark"
    std::optional<MonitorState> monitor;  // the one that holds most of the window
};

// The windowing toolkit under the shell. Everything but post() and on_main_thread() is called on
// the main thread only.
class Backend {
public:
    virtual ~Backend() = default;

    // Connects to the display; the calling thread becomes the main thread.
    virtual std::expected<void, std::string> initialize(const AppContext& context) = 0;

    // Creates the window with its web view and starts loading its page.
    virtual std::expected<void, std::string> create_window(const WindowConfig& config, const WebviewHooks& hooks) = 0;

    virtual Window* window(std::string_view label) = 0;
    virtual std::vector<std::string> webview_labels() const = 0;
    virtual void evaluate_script(std::string_view webview_label, const std::string& script) = 0;

    // Nothing when no window has this label.
    virtual std::optional<WindowState> window_state(std::string_view label) const = 0;
    virtual std::vector<MonitorState> monitors() const = 0;  // the primary one first
    virtual std::optional<MonitorState> monitor_at(PixelPosition point) const = 0;
    virtual PixelPosition cursor_position() const = 0;

    // Any thread: queues the work for the main thread.
    virtual void post(std::function<void()> work) = 0;
    virtual bool on_main_thread() const = 0;

    // Runs the event loop; on_ready runs first, inside the loop. Returns after stop_loop().
    virtual void run_loop(std::function<void()> on_ready) = 0;
    virtual void stop_loop() = 0;

    // Ends the process with this code, from the main thread.
    [[noreturn]] virtual void exit_process(int code) = 0;

    // A tray icon kept until the process ends; answers its id.
    virtual std::expected<std::string, Error> create_tray_icon(TrayIconSpec /*spec*/, AppHandle& /*app*/) {
        return std::unexpected(make_error(ErrorKind::no_tray));
    }

    // Whether the desktop has a host for the tray icons; see AppHandle::tray_hosted.
    virtual bool tray_hosted() const { return false; }

    // Makes this process the session's one instance of the application with this identifier and
    // answers true, or hands over to the instance that runs (which then calls `on_second_start`
    // on its main thread) and answers false. Without a session to share it answers true.
    virtual bool claim_instance(const std::string& /*identifier*/, std::function<void()> /*on_second_start*/) {
        return true;
    }

    // The first SIGTERM, SIGINT or SIGHUP runs `handler` inside the event loop; the next one ends
    // the process at once.
    virtual void watch_end_signals(std::function<void()> /*handler*/) {}
};

// The backend of this build.
std::unique_ptr<Backend> make_backend();

}  // namespace shell::detail
