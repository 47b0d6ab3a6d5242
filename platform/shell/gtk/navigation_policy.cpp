/*
 * Keeps a web view on the program's own pages. Each navigation WebKit asks about is allowed only
 * for local page addresses, about:blank or about:srcdoc, and all else is refused. A refused web
 * address that the user asked for by a gesture goes to the on_external_link callback instead.
 */
#include "navigation_policy.h"

#include <string_view>
#include <utility>

#include "detail/page_request.h"

namespace shell::gtk {
namespace {

struct Policy {
    std::function<void(const std::string&)> on_external_link;
};

bool is_web_address(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    // Returning FALSE leaves response decisions to WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the navigation itself was decided
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // New-window requests are never used, even for a local page; they are ignored here and may
    // still reach the callback.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && may_show(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // Only what the user asked for leaves the program; a page cannot open the browser on its own.
    const auto* policy = static_cast<Policy*>(data);
    if (uri != nullptr && is_web_address(uri) && webkit_navigation_action_is_user_gesture(action) &&
        policy->on_external_link)
        policy->on_external_link(uri);
    return TRUE;
}

}  // namespace

bool may_show(const char* uri) {
    if (uri == nullptr) return false;
    const std::string_view address(uri);
    return detail::is_local_page(address) || address == "about:blank" || address == "about:srcdoc";
}

void keep_on_local_origin(WebKitWebView* view, std::function<void(const std::string& url)> on_external_link) {
    // The Policy lives as long as the connection, and its destroy notify frees it.
    g_signal_connect_data(
        view, "decide-policy", G_CALLBACK(on_decide_policy), new Policy{std::move(on_external_link)},
        [](gpointer data, GClosure*) { delete static_cast<Policy*>(data); }, GConnectFlags{});
}

}  // namespace shell::gtk
