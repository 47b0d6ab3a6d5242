#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "detail/backend.h"
#include "detail/call_intake.h"
#include "glib_holder.h"

namespace shell::gtk {

// The page-to-native channel of one web view: a script message handler with reply. Each message
// becomes an IncomingCall whose answer is sent back on the main thread, however late it comes.
//
// Only the top frame of the local page may call. Every frame can post to the handler, and the
// native side cannot tell which frame did, so each load of the page gets a secret of its own:
// it is written into the bootstrap script, which runs in the top frame only, and a message
// without the secret of the load the view shows is refused. The script of the next load, with
// its new secret, is put in place as soon as a load commits, so it is there before the next
// document starts however soon that comes; the secret of a page that has been left is worthless.
class ScriptBridge {
public:
    using Post = std::function<void(std::function<void()>)>;
    using OnMainThread = std::function<bool()>;

    // The script every load's top frame runs first, given the secret of that load.
    using ScriptForLoad = std::function<std::string(std::string_view secret)>;

    ScriptBridge(std::string label, WebKitUserContentManager* manager, ScriptForLoad script_for_load,
                 std::function<void(detail::IncomingCall)> on_call, Post post, OnMainThread on_main_thread);
    ~ScriptBridge();
    ScriptBridge(const ScriptBridge&) = delete;
    ScriptBridge& operator=(const ScriptBridge&) = delete;

    // The view whose page is allowed to call.
    void attach(WebKitWebView* view);

private:
    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    void receive(JSCValue* value, WebKitScriptMessageReply* reply);
    void answer(detail::CallIntake::Parsed message, std::shared_ptr<Reply::Sink> sink);
    void install_next_script();

    std::string label_;
    Held<WebKitUserContentManager> manager_;
    ScriptForLoad script_for_load_;
    std::string current_secret_;  // of the load the view shows; empty before the first commit
    std::string next_secret_;     // in the script the next load gets
    WebKitWebView* view_ = nullptr;
    std::function<void(detail::IncomingCall)> on_call_;
    Post post_;
    OnMainThread on_main_thread_;
    gulong handler_id_ = 0;
    detail::CallIntake intake_;  // last: it goes first, before what its calls are handed to
};

}  // namespace shell::gtk
