#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "detail/backend.h"

namespace shell::gtk {

// The page-to-native channel of one web view: a script message handler with reply. Each message
// becomes an IncomingCall whose answer is sent back on the main thread, however late it comes.
class ScriptBridge {
public:
    using Post = std::function<void(std::function<void()>)>;
    using OnMainThread = std::function<bool()>;

    ScriptBridge(std::string label, WebKitUserContentManager* manager, std::function<void(detail::IncomingCall)> on_call,
                 Post post, OnMainThread on_main_thread);
    ~ScriptBridge();
    ScriptBridge(const ScriptBridge&) = delete;
    ScriptBridge& operator=(const ScriptBridge&) = delete;

    // The view whose page is allowed to call: only its local page.
    void attach(WebKitWebView* view) { view_ = view; }

private:
    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    void receive(JSCValue* value, WebKitScriptMessageReply* reply);

    std::string label_;
    WebKitUserContentManager* manager_;
    WebKitWebView* view_ = nullptr;
    std::function<void(detail::IncomingCall)> on_call_;
    Post post_;
    OnMainThread on_main_thread_;
    gulong handler_id_ = 0;
};

}  // namespace shell::gtk
