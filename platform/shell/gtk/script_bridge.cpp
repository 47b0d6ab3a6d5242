#include "script_bridge.h"

#include <memory>
#include <utility>

#include "bootstrap_script.h"
#include "detail/call_message.h"
#include "detail/command_name.h"
#include "detail/page_request.h"
#include "detail/random_secret.h"

namespace shell::gtk {
namespace {

// WebKit's reply object and the script context it came with. Both may only be touched on the
// main thread, so the last owner releases them there even when it dies on a worker thread.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, ScriptBridge::Post post,
                 ScriptBridge::OnMainThread on_main_thread)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))),
          post_(std::move(post)),
          on_main_thread_(std::move(on_main_thread)) {}

    ~PendingReply() {
        auto release = [reply = reply_, context = context_] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        if (on_main_thread_()) release();
        else post_(release);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // Main thread only.
    void send(const std::string& answer) {
        const Held<JSCValue> value(jsc_value_new_string(context_, answer.c_str()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    ScriptBridge::Post post_;
    ScriptBridge::OnMainThread on_main_thread_;
};

class WebkitReplySink final : public Reply::Sink {
public:
    WebkitReplySink(std::shared_ptr<PendingReply> pending, ScriptBridge::Post post,
                    ScriptBridge::OnMainThread on_main_thread)
        : pending_(std::move(pending)), post_(std::move(post)), on_main_thread_(std::move(on_main_thread)) {}

    // The script reply carries no ArrayBuffer to the page: raw bytes wait for the page to fetch them.
    void resolve(Json value) override {
        send(value.is_binary() ? detail::encode_answer_bytes(std::move(value.get_binary()))
                               : detail::encode_answer_value(value));
    }
    void reject(std::string error) override { send(detail::encode_answer_error(error)); }

private:
    // A synchronous command is answered within the same turn of the loop; an answer from any
    // other thread is handed to the main thread.
    void send(std::string answer) {
        if (on_main_thread_()) {
            pending_->send(answer);
            return;
        }
        post_([pending = pending_, answer = std::move(answer)] { pending->send(answer); });
    }

    std::shared_ptr<PendingReply> pending_;
    ScriptBridge::Post post_;
    ScriptBridge::OnMainThread on_main_thread_;
};

}  // namespace

ScriptBridge::ScriptBridge(std::string label, WebKitUserContentManager* manager, ScriptForLoad script_for_load,
                           std::function<void(detail::IncomingCall)> on_call, Post post, OnMainThread on_main_thread)
    : label_(std::move(label)),
      manager_(hold_new_ref(manager)),
      script_for_load_(std::move(script_for_load)),
      on_call_(std::move(on_call)),
      post_(std::move(post)),
      on_main_thread_(std::move(on_main_thread)),
      intake_(post_) {
    webkit_user_content_manager_register_script_message_handler_with_reply(manager_.get(), message_handler_name,
                                                                           nullptr);
    const std::string signal = std::string("script-message-with-reply-received::") + message_handler_name;
    handler_id_ = g_signal_connect(manager_.get(), signal.c_str(), G_CALLBACK(on_message), this);
    install_next_script();
}

ScriptBridge::~ScriptBridge() {
    if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handler_disconnect(manager_.get(), handler_id_);
}

void ScriptBridge::attach(WebKitWebView* view) {
    view_ = view;
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

void ScriptBridge::install_next_script() {
    next_secret_ = detail::random_secret();
    const std::string script = script_for_load_(next_secret_);
    const Held<WebKitUserScript, webkit_user_script_unref> user_script(
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_remove_all_scripts(manager_.get());
    webkit_user_content_manager_add_script(manager_.get(), user_script.get());
}

void ScriptBridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // The document that just committed was started with the script of the waiting secret.
    auto* bridge = static_cast<ScriptBridge*>(self);
    bridge->current_secret_ = bridge->next_secret_;
    bridge->install_next_script();
}

gboolean ScriptBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) {
    static_cast<ScriptBridge*>(self)->receive(value, reply);
    return TRUE;
}

void ScriptBridge::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), post_, on_main_thread_);
    auto sink = std::make_shared<WebkitReplySink>(pending, post_, on_main_thread_);
    if (!jsc_value_is_string(value)) {
        sink->reject("malformed call message");
        return;
    }
    std::string message(HeldText(jsc_value_to_string(value)).get());
    intake_.take(std::move(message), [this, sink = std::move(sink)](detail::CallIntake::Parsed parsed) mutable {
        answer(std::move(parsed), std::move(sink));
    });
}

// Held against the load the view shows when the call is handed on: a call that waited behind a
// large one while the page was left is refused like any call of a page that has been left.
void ScriptBridge::answer(detail::CallIntake::Parsed message, std::shared_ptr<Reply::Sink> sink) {
    if (!message) {
        sink->reject(message.error());
        return;
    }
    // Only the top frame of the program's own page may call; anything else is refused outright.
    const char* address = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    const bool from_top_frame = !current_secret_.empty() && detail::same_secret(message->secret, current_secret_);
    if (address == nullptr || !detail::is_local_page(address) || !from_top_frame) {
        sink->reject(detail::command_not_allowed(message->command));
        return;
    }
    on_call_(detail::IncomingCall{label_, std::move(message->command), std::move(message->payload), std::move(sink)});
}

}  // namespace shell::gtk
