#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.h"
#include "shell/invoke.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace shell::detail {

// What a web view hands to the application for one page call: the answer goes through the sink.
struct IncomingCall {
    std::string webview_label;
    std::string command;
    InvokePayload payload;
    std::shared_ptr<Reply::Sink> sink;
};

// What the application gives every web view it asks the backend for.
struct WebviewHooks {
    std::string init_script;  // run in the page before the page's own scripts
    std::function<void(IncomingCall)> on_call;                      // main thread
    std::function<void(const std::string& webview_label)> on_page_started;  // main thread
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

    // Any thread: queues the work for the main thread.
    virtual void post(std::function<void()> work) = 0;
    virtual bool on_main_thread() const = 0;

    // Runs the event loop; on_ready runs first, inside the loop. Returns after stop_loop().
    virtual void run_loop(std::function<void()> on_ready) = 0;
    virtual void stop_loop() = 0;

    // Ends the process with this code, from the main thread.
    [[noreturn]] virtual void exit_process(int code) = 0;

    // A tray icon kept until the process ends; answers its id.
    virtual std::expected<std::string, std::string> create_tray_icon(TrayIconSpec /*spec*/, AppHandle& /*app*/) {
        return std::unexpected(std::string("tray icons are not available here"));
    }

    // The first SIGTERM, SIGINT or SIGHUP runs `handler` inside the event loop; the next one ends
    // the process at once.
    virtual void watch_end_signals(std::function<void()> /*handler*/) {}
};

// The backend of this build.
std::unique_ptr<Backend> make_backend();

}  // namespace shell::detail
