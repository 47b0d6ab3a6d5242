/*
 * Runs the built application. It creates the configured windows through the backend and gives each
 * a set of hooks that feed page calls to the bridge. Commands are routed by name to core modules,
 * stub modules or plugins. Events and page callbacks become scripts evaluated in web views, always
 * on the main thread. page_loads_ counts page starts per window label so that callbacks aimed at
 * an earlier page are dropped.
 */
#include "detail/application.h"

#include <unistd.h>

#include <system_error>
#include <utility>

#include "detail/page_global.h"
#include "shell/error.h"
#include "shell/fatal.h"

namespace shell::detail {

Application::Application(AppContext context, std::shared_ptr<StateRegistry> states,
                         std::vector<std::unique_ptr<Plugin>> plugins, CommandHandler handler,
                         std::unique_ptr<Backend> backend, unsigned runtime_threads)
    : context_(std::move(context)),
      states_(std::move(states)),
      plugins_(std::move(plugins)),
      backend_(std::move(backend)),
      event_module_(listeners_,
                    [this](std::string_view event, const Json& payload, std::optional<std::string_view> to) {
                        // The optional view target becomes an owned string so the queued work does
                        // not depend on the caller's buffer.
                        deliver(std::string(event), payload,
                                to ? std::optional<std::string>(std::string(*to)) : std::nullopt);
                    }),
      app_module_(context_),
      window_module_(*backend_),
      bridge_(
          context_.permissions, [this](std::string_view name) { return route_target(name); }, std::move(handler)),
      runtime_(runtime_threads) {}

void Application::initialize_plugins() {
    for (auto& p : plugins_) p->initialize(*this);
}

std::expected<void, std::string> Application::create_windows() {
    for (const WindowConfig& config : context_.config.windows) {
        // Windows not marked for creation are skipped, and the first failure returns its error
        // while windows already created stay in place.
        if (!config.create) continue;
        if (auto created = create_window(config); !created) return created;
    }
    return {};
}

std::expected<void, std::string> Application::create_window(const WindowConfig& config) {
    WebviewHooks hooks;
    hooks.init_script = page_script();
    hooks.on_call = [this](IncomingCall call) { receive(std::move(call)); };
    hooks.on_page_started = [this](const std::string& label) {
        // Each page start bumps the label's load count and forgets the listeners known for that
        // web view, since the new page has registered none yet.
        ++page_loads_[label];
        listeners_.forget_webview(label);
    };
    hooks.on_external_link = [this](const std::string& url) {
        // Without a handler, external links are ignored here.
        if (external_links_) external_links_(*this, url);
    };
    return backend_->create_window(config, hooks);
}

void Application::receive(IncomingCall call) {
    Reply reply(std::move(call.sink));
    // operator[] creates a zero count for a label not seen before, and the reference records the
    // current count so later callbacks can be checked against it.
    bridge_.route(Invoke{std::move(call.command), std::move(call.payload), std::move(reply),
                         WebviewRef(call.webview_label, shared_from_this(), page_loads_[call.webview_label]),
                         std::nullopt});
}

void Application::emit(std::string_view event, const Json& payload) {
    deliver(std::string(event), payload, std::nullopt);
}

void Application::deliver(std::string event, Json payload, std::optional<std::string> to_label) {
    // Values are moved into the closure because it may run later on the main thread, after the
    // caller's copies are gone.
    run_on_main_thread([this, event = std::move(event), payload = std::move(payload), to_label = std::move(to_label)] {
        const auto to = to_label ? std::optional<std::string_view>(*to_label) : std::nullopt;
        for (const auto& d : listeners_.deliveries(event, payload, to))
            backend_->evaluate_script(d.webview_label, d.script);
    });
}

void Application::run_page_callback(const WebviewRef& webview, std::uint64_t callback_id, Json argument) {
    run_on_main_thread([this, label = webview.window_label(), load = webview.page_load(), callback_id,
                        argument = std::move(argument)] {
        // A number of a page that is gone may name another function of the page that followed.
        auto current = page_loads_.find(label);
        // For example, a callback captured at load 2 is dropped once the window has reached load
        // 3.
        if (current == page_loads_.end() || current->second != load) return;
        backend_->evaluate_script(label, run_callback_script(callback_id, argument));
    });
}

void Application::run_on_main_thread(std::function<void()> work) {
    // On the main thread the work runs synchronously before this call returns; otherwise it is
    // queued and runs later.
    if (backend_->on_main_thread()) {
        work();
        return;
    }
    backend_->post(std::move(work));
}

Window* Application::window(std::string_view label) { return backend_->window(label); }

Plugin* Application::plugin(std::string_view name) {
    // Linear search; if names repeat, the first plugin with the name wins.
    for (auto& p : plugins_)
        if (p->name() == name) return p.get();
    return nullptr;
}

// The shell's own core modules first: no plugin can take their names.
Plugin* Application::route_target(std::string_view name) {
    for (Plugin* module : {static_cast<Plugin*>(&event_module_), static_cast<Plugin*>(&path_module_),
                           static_cast<Plugin*>(&resources_module_), static_cast<Plugin*>(&app_module_),
                           static_cast<Plugin*>(&window_module_)})
        if (module->name() == name) return module;
    // The stub modules come next, so no plugin can take the names image, menu, tray or webview
    // either.
    for (auto& module : unavailable_modules_)
        if (module.name() == name) return &module;
    return plugin(name);
}

void Application::exit(int code) {
    // Exit goes through the main thread, where the backend ends the process.
    run_on_main_thread([this, code] { backend_->exit_process(code); });
}

std::expected<std::filesystem::path, Error> Application::executable_path() const {
    std::error_code error;
    // Relies on the Linux /proc/self/exe link, and a read failure becomes an Error.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(system_error(error));
    return path;
}

std::expected<std::string, Error> Application::add_tray_icon(TrayIconSpec spec) {
    return backend_->create_tray_icon(std::move(spec), *this);
}

std::string Application::page_script() const {
    std::string script;
    for (const auto& p : plugins_) {
        std::string own = p->page_script();
        if (own.empty()) continue;
        // Each plugin script is wrapped in its own function scope so that top-level names of
        // different plugins do not clash.
        script += "(function(){\n" + own + "\n})();\n";
    }
    return script;
}

}  // namespace shell::detail
