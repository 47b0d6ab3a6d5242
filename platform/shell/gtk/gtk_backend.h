/*
 * Declares the GTK implementation of the shell's backend. initialize must run first: it opens the
 * display, records the main thread and builds the shared web context, the page scheme and, when
 * enabled, the asset server that every later web view uses. create_window then pairs each new web
 * view with its script bridge and window under a label. post queues work onto the main loop that
 * run_loop starts. The destructor lets go of tray icons, windows, the web context and the loop in
 * that order.
 */
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "asset_server.h"
#include "detail/backend.h"
#include "glib_holder.h"
#include "gtk_window.h"
#include "script_bridge.h"
#include "session_instance.h"
#include "tray/shell_tray_icon.h"

namespace shell::gtk {

class GtkBackend final : public detail::Backend {
public:
    GtkBackend() = default;
    ~GtkBackend() override;
    GtkBackend(const GtkBackend&) = delete;
    GtkBackend& operator=(const GtkBackend&) = delete;

    std::expected<void, std::string> initialize(const AppContext& context) override;
    std::expected<void, std::string> create_window(const WindowConfig& config,
                                                   const detail::WebviewHooks& hooks) override;
    Window* window(std::string_view label) override;
    std::vector<std::string> webview_labels() const override;
    void evaluate_script(std::string_view webview_label, const std::string& script) override;
    std::optional<detail::WindowState> window_state(std::string_view label) const override;
    std::vector<detail::MonitorState> monitors() const override;
    std::optional<detail::MonitorState> monitor_at(detail::PixelPosition point) const override;
    detail::PixelPosition cursor_position() const override;
    void post(std::function<void()> work) override;
    bool on_main_thread() const override;
    void run_loop(std::function<void()> on_ready) override;
    void stop_loop() override;
    [[noreturn]] void exit_process(int code) override;
    std::expected<std::string, Error> create_tray_icon(TrayIconSpec spec, AppHandle& app) override;
    bool tray_hosted() const override;
    bool claim_instance(const std::string& identifier, std::function<void()> on_second_start) override;
    void watch_end_signals(std::function<void()> handler) override;

    // The web view an automation session drives: window "main"'s.
    WebKitWebView* automation_view() const;

private:
    // A window and the bridge attached to its web view, kept and dropped together.
    struct Entry {
        std::unique_ptr<GtkShellWindow> window;
        std::unique_ptr<ScriptBridge> bridge;
    };

    WebKitWebView* new_web_view(const WindowConfig& config, const detail::WebviewHooks& hooks,
                                std::unique_ptr<ScriptBridge>& bridge);
    GtkShellWindow* live_window(std::string_view label) const;

    // Set by initialize; on_main_thread compares the calling thread with it.
    std::thread::id main_thread_;
    Held<WebKitWebContext> web_context_;
    PageFiles page_files_;
    std::optional<Icon> icon_;
    std::string product_name_;
    SemVer version_;
    // Keyed by label with a transparent comparator, so lookups take a string_view without building
    // a string. Entries of destroyed windows stay and are skipped by lookups, and create_window
    // replaces one whose label comes back.
    std::map<std::string, Entry, std::less<>> windows_;
    std::vector<std::unique_ptr<ShellTrayIcon>> tray_icons_;
    SessionInstance instance_;
    Held<GMainLoop, g_main_loop_unref> loop_;
    std::unique_ptr<AssetServer> asset_server_;
};

}  // namespace shell::gtk
