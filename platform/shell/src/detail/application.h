/*
 * Declares the running application, which implements the AppHandle interface for plugins. It owns
 * the backend, plugins, core modules, event listeners, resource table and runtime. It must be held
 * by a shared_ptr, because receive calls shared_from_this. Members are constructed in declaration
 * order, and several of them refer to members declared before them.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "detail/app_module.h"
#include "detail/backend.h"
#include "detail/bridge.h"
#include "detail/event_listeners.h"
#include "detail/event_module.h"
#include "detail/path_module.h"
#include "detail/resources_module.h"
#include "detail/unavailable_module.h"
#include "detail/window_module.h"
#include "shell/app.h"
#include "shell/builder.h"

namespace shell::detail {

// The running application: what the builder collected, the context, the runtime and the backend.
class Application final : public AppHandle, public std::enable_shared_from_this<Application> {
public:
    Application(AppContext context, std::shared_ptr<StateRegistry> states, std::vector<std::unique_ptr<Plugin>> plugins,
                CommandHandler handler, std::unique_ptr<Backend> backend, unsigned runtime_threads = 0);

    void set_external_link_handler(ExternalLinkHandler handler) { external_links_ = std::move(handler); }

    // Main thread, once, in plugin order.
    void initialize_plugins();
    // Main thread: every window of the configuration marked for creation at start.
    std::expected<void, std::string> create_windows();
    std::expected<void, std::string> create_window(const WindowConfig& config);

    // Main thread: one call from a web view.
    void receive(IncomingCall call);

    // Gives the start-up code direct backend access for steps such as instance claiming and the
    // event loop.
    Backend& backend() { return *backend_; }

    const StateRegistry& states() const override { return *states_; }
    const AppContext& context() const override { return context_; }
    Runtime& runtime() override { return runtime_; }
    ResourceTable& resources() override { return resources_; }
    void emit(std::string_view event, const Json& payload) override;
    void run_page_callback(const WebviewRef& webview, std::uint64_t callback_id, Json argument) override;
    void run_on_main_thread(std::function<void()> work) override;
    Window* window(std::string_view label) override;
    Plugin* plugin(std::string_view name) override;
    void exit(int code) override;
    std::expected<std::filesystem::path, Error> executable_path() const override;
    std::expected<std::string, Error> add_tray_icon(TrayIconSpec spec) override;
    bool tray_hosted() const override { return backend_->tray_hosted(); }

private:
    void deliver(std::string event, Json payload, std::optional<std::string> to_label);
    Plugin* route_target(std::string_view name);
    std::string page_script() const;

    AppContext context_;
    std::shared_ptr<StateRegistry> states_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::unique_ptr<Backend> backend_;
    ExternalLinkHandler external_links_;
    // Page start counts keyed by window label; touched only on the main thread, so no lock guards
    // it.
    std::map<std::string, std::uint64_t, std::less<>> page_loads_;  // main thread
    EventListeners listeners_;
    EventModule event_module_;
    PathModule path_module_;
    ResourceTable resources_;
    // Initialised from resources_, which is declared above it and is therefore already
    // constructed.
    ResourcesModule resources_module_{resources_};
    // Holds a reference to context_, so it must stay declared after context_.
    AppModule app_module_;
    // Binds to the backend object owned by backend_, which is constructed earlier.
    WindowModule window_module_;
    // Stub modules that route_target checks after the core modules and before the plugins.
    UnavailableModule unavailable_modules_[4] = {UnavailableModule("image"), UnavailableModule("menu"),
                                                 UnavailableModule("tray"), UnavailableModule("webview")};
    // Takes context_.permissions by reference, so it relies on context_ being constructed first.
    Bridge bridge_;
    Runtime runtime_;
};

}  // namespace shell::detail
