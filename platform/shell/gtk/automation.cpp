/*
 * Turns on WebKit automation for a web context. allow_automation keeps the product name, the
 * version and a view-returning callback in one heap object. Each automation session that starts is
 * given that name and version as its application info, and gets its web views from the callback.
 */
#include "automation.h"

#include <utility>

#include "glib_holder.h"

namespace shell::gtk {
namespace {

struct Automation {
    std::string product_name;
    SemVer version;
    std::function<WebKitWebView*()> view_for_session;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Automation*>(data)->view_for_session();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* automation = static_cast<Automation*>(data);
    // A fresh application info is built for every session, so each one reports the same name and
    // version.
    const Held<WebKitApplicationInfo, webkit_application_info_unref> held_info(webkit_application_info_new());
    WebKitApplicationInfo* info = held_info.get();
    webkit_application_info_set_name(info, automation->product_name.c_str());
    webkit_application_info_set_version(info, automation->version.major, automation->version.minor,
                                        automation->version.patch);
    webkit_automation_session_set_application_info(session, info);
    // Every session shares the one Automation object as its signal data, so the callback is called
    // once for each view a session asks to create.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), automation);
}

}  // namespace

void allow_automation(WebKitWebContext* context, const std::string& product_name, const SemVer& version,
                      std::function<WebKitWebView*()> view_for_session) {
    // Lives as long as the web context, which lives as long as the process.
    auto* automation = new Automation{product_name, version, std::move(view_for_session)};
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), automation);
}

}  // namespace shell::gtk
