#include "gtk_backend.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "asset_server.h"
#include "automation.h"
#include "bootstrap_script.h"
#include "detail/page_request.h"
#include "end_signals.h"
#include "navigation_policy.h"
#include "page_scheme.h"
#include "script_dialogs.h"
#include "shell/base_folders.h"

namespace shell::gtk {
namespace {

// The web view's own data, its cache included, lives in one folder under the application's local
// data folder, which the page's file access is denied; without an identifier nothing is kept.
Held<WebKitWebContext> new_web_context(const std::string& identifier) {
    const auto local_data = base_folder_path(BaseFolder::app_local_data, {identifier, {}});
    if (!local_data) return Held<WebKitWebContext>(webkit_web_context_new_ephemeral());
    const auto data = *local_data / web_view_data_folder;
    const auto cache = data / "cache";
    const Held<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    return Held<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(manager.get()));
}

void apply_settings(WebKitWebView* view, const WindowConfig& config) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
    // A page brought back from the cache would not run the script of a new load, and its calls
    // would carry a secret that no longer counts.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    if (config.devtools) webkit_settings_set_enable_developer_extras(settings, *config.devtools);
    if (config.user_agent) webkit_settings_set_user_agent(settings, config.user_agent->c_str());
    // Drawn without GL compositing: with it, the web process keeps a compositor thread and GL buffers
    // for every preview that has shown a picture, over 200 MB more once a user has scrolled through a
    // full clip library; a page of forms and small previews gains nothing from the GPU path.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

struct PageStarted {
    std::string label;
    std::function<void(const std::string&)> notify;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* started = static_cast<PageStarted*>(data);
    if (started->notify) started->notify(started->label);
}

gboolean run_posted(gpointer data) {
    auto* work = static_cast<std::function<void()>*>(data);
    (*work)();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

GtkBackend::~GtkBackend() {
    tray_icons_.clear();
    windows_.clear();
    // Given back before the asset server and the instance guard go, as they always were.
    web_context_.reset();
    loop_.reset();
}

std::expected<void, std::string> GtkBackend::initialize(const AppContext& context) {
    // X11 only: the tray, the hotkey and the capture all live on the X server.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display: GTK failed to initialize");
    main_thread_ = std::this_thread::get_id();
    page_files_ = context.page_files;
    icon_ = context.default_window_icon;
    product_name_ = context.config.product_name;
    version_ = context.config.version;
    web_context_ = new_web_context(context.config.identifier);
    register_page_scheme(web_context_.get(), page_files_);
    if (context.config.security.asset_protocol.enable) {
        const FolderOwner owner{context.config.identifier, {}};
        auto server = AssetServer::start(asset_scope(context.config.security.asset_protocol.scope, owner));
        if (!server) return std::unexpected(std::move(server.error()));
        asset_server_ = std::move(*server);
    }
#ifdef REELKEEPER_AUTOMATION
    allow_automation(web_context_.get(), product_name_, version_, [this] { return automation_view(); });
#endif
    return {};
}

WebKitWebView* GtkBackend::new_web_view(const WindowConfig& config, const detail::WebviewHooks& hooks,
                                        std::unique_ptr<ScriptBridge>& bridge) {
    const Held<WebKitUserContentManager> held_content(webkit_user_content_manager_new());
    WebKitUserContentManager* content = held_content.get();
    const std::string asset_base = asset_server_ ? asset_server_->base_address() : "";
    bridge = std::make_unique<ScriptBridge>(
        config.label, content,
        [asset_base, init = hooks.init_script](std::string_view secret) {
            return bootstrap_script(secret, asset_base) + init;
        },
        hooks.on_call, [this](std::function<void()> work) { post(std::move(work)); },
        [this] { return on_main_thread(); });

    gboolean automated = FALSE;
#ifdef REELKEEPER_AUTOMATION
    automated = config.label == "main" ? TRUE : FALSE;
#endif
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
                                     content, "is-controlled-by-automation", automated, nullptr));
    bridge->attach(view);
    keep_on_local_origin(view, hooks.on_external_link);
    present_script_dialogs(view, product_name_);
    apply_settings(view, config);
    auto* started = new PageStarted{config.label, hooks.on_page_started};
    g_signal_connect_data(
        view, "load-changed", G_CALLBACK(on_load_changed), started,
        [](gpointer data, GClosure*) { delete static_cast<PageStarted*>(data); }, GConnectFlags{});
    return view;
}

std::expected<void, std::string> GtkBackend::create_window(const WindowConfig& config,
                                                           const detail::WebviewHooks& hooks) {
    if (live_window(config.label) != nullptr)
        return std::unexpected("a window with the label `" + config.label + "` already exists");
    Entry entry;
    WebKitWebView* view = new_web_view(config, hooks, entry.bridge);
    entry.window = std::make_unique<GtkShellWindow>(config, view, icon_);
    // The page is loaded at once, also into a hidden window, so it starts before it is first shown.
    webkit_web_view_load_uri(view, detail::page_address(config.url).c_str());
    windows_.insert_or_assign(config.label, std::move(entry));
    return {};
}

GtkShellWindow* GtkBackend::live_window(std::string_view label) const {
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.window->destroyed()) return nullptr;
    return it->second.window.get();
}

Window* GtkBackend::window(std::string_view label) { return live_window(label); }

std::vector<std::string> GtkBackend::webview_labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, entry] : windows_)
        if (!entry.window->destroyed()) labels.push_back(label);
    return labels;
}

void GtkBackend::evaluate_script(std::string_view webview_label, const std::string& script) {
    GtkShellWindow* window = live_window(webview_label);
    if (window == nullptr) return;
    webkit_web_view_evaluate_javascript(window->view(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

WebKitWebView* GtkBackend::automation_view() const {
    GtkShellWindow* window = live_window("main");
    return window != nullptr ? window->view() : nullptr;
}

void GtkBackend::post(std::function<void()> work) {
    // Always queued, never run in place: the caller may be the main thread inside a signal, or a
    // worker before the loop runs.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), free_posted);
}

bool GtkBackend::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void GtkBackend::run_loop(std::function<void()> on_ready) {
    loop_.reset(g_main_loop_new(nullptr, FALSE));
    post(std::move(on_ready));
    g_main_loop_run(loop_.get());
}

void GtkBackend::stop_loop() {
    if (loop_) g_main_loop_quit(loop_.get());
}

std::expected<std::string, Error> GtkBackend::create_tray_icon(TrayIconSpec spec, AppHandle& app) {
    auto icon = make_tray_icon(std::move(spec), app);
    if (!icon) return std::unexpected(std::move(icon.error()));
    std::string id = (*icon)->id();
    tray_icons_.push_back(std::move(*icon));
    return id;
}

bool GtkBackend::tray_hosted() const {
    for (const auto& icon : tray_icons_)
        if (icon->hosted()) return true;
    return false;
}

bool GtkBackend::claim_instance(const std::string& identifier, std::function<void()> on_second_start) {
    return instance_.claim(identifier, std::move(on_second_start));
}

void GtkBackend::watch_end_signals(std::function<void()> handler) { watch_signals_to_end(std::move(handler)); }

void GtkBackend::exit_process(int code) {
    // Nothing is torn down: running tasks and captures end with the process.
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace shell::gtk
