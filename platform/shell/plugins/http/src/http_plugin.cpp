#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "request_config.h"
#include "response_body.h"
#include "shell/app.h"
#include "shell/plugin_args.h"
#include "shell/plugins.h"
#include "shell/request_bodies.h"
#include "shell/url_pattern.h"
#include "transfer.h"

namespace shell::plugins {
namespace {

// The address may go out only when the scope allows it both as sent and as a server that decodes
// "%2F" would read it, so neither "%2e%2e" nor "..%2f" walks out of an allowed path.
std::optional<std::string> address_in_scope(const ResolvedPermission& grant, std::string_view address) {
    auto sent = normalized_url(address);
    auto read = decoded_path_url(address);
    if (!sent || !read || !url_allowed(grant, *sent) || !url_allowed(grant, *read)) return std::nullopt;
    return sent;
}

// A request the page built with "fetch" and sends with "fetch_send". Closing it cancels the
// transfer, also while its body is still going out.
class FetchRequest final : public Resource {
public:
    FetchRequest(RequestConfig request, std::function<void()> on_close)
        : request_(std::move(request)), on_close_(std::move(on_close)) {}

    // The request, once: nothing when it was already sent.
    std::optional<RequestConfig> take_for_sending() {
        if (sent_.exchange(true)) return std::nullopt;
        return std::move(request_);
    }
    bool cancelled() const { return cancelled_; }
    void close() override {
        cancelled_ = true;
        on_close_();
    }

private:
    RequestConfig request_;
    std::function<void()> on_close_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> sent_{false};
};

// One running transfer as the page sees it: the send call is answered with the response's head,
// the body goes to a resource of its own, and the request is let go of at the end.
class PageTransfer final : public TransferEvents {
public:
    PageTransfer(std::shared_ptr<AppHandle> app, std::shared_ptr<FetchRequest> request, ResourceTable::Id request_id,
                 Reply reply, std::function<void()> wake)
        : app_(std::move(app)),
          request_(std::move(request)),
          request_id_(request_id),
          reply_(std::move(reply)),
          wake_(std::move(wake)) {}

    bool cancelled() const override { return request_->cancelled() || (body_ && body_->cancelled()); }
    bool wants_data() const override { return body_ && body_->has_room(); }

    void on_head(ResponseHead head) override {
        body_ = std::make_shared<ResponseBody>(ResponseBody::default_window, wake_);
        const auto body_id = app_->resources().add(body_);
        // The application holds the body in its resources; a body holding the application in turn
        // would keep both alive for good when the page never reads it to the end.
        body_->set_on_drained([app = std::weak_ptr<AppHandle>(app_), body_id] {
            if (auto held = app.lock()) held->resources().close(body_id);
        });
        Json headers = Json::array();
        for (auto& [name, value] : head.headers) headers.push_back(Json::array({std::move(name), std::move(value)}));
        reply_.resolve(Json{{"status", head.status},
                            {"statusText", std::move(head.status_text)},
                            {"headers", std::move(headers)},
                            {"url", std::move(head.url)},
                            {"rid", body_id}});
    }

    bool on_data(std::string_view data) override { return body_->append(data); }

    void on_end(std::optional<Error> error) override {
        if (body_) body_->finish(std::move(error));
        else reply_.reject(error.value_or(make_error(ErrorKind::request_cancelled)));
        app_->resources().close(request_id_);
    }

private:
    std::shared_ptr<AppHandle> app_;
    std::shared_ptr<FetchRequest> request_;
    ResourceTable::Id request_id_;
    Reply reply_;
    std::function<void()> wake_;
    std::shared_ptr<ResponseBody> body_;
};

// The page's HTTP requests, sent from the native side under the URL scope of their grant.
class HttpPlugin final : public Plugin {
public:
    explicit HttpPlugin(TransportSettings settings) : transport_(settings) {}

    std::string_view name() const override { return "http"; }

    bool handle(std::string_view command, Invoke& call) override {
        const PluginArgs args(command, call.payload);
        if (command == "fetch") fetch(call, args);
        else if (command == "fetch_send") send(call, args);
        else if (command == "fetch_read_body") read_body(call, args);
        else if (command == "fetch_cancel") cancel<FetchRequest>(call, args);
        else if (command == "fetch_cancel_body") cancel<ResponseBody>(call, args);
        else return false;
        return true;
    }

private:
    std::function<void()> waker() const { return transport_.waker(); }

    void fetch(Invoke& call, const PluginArgs& args) {
        auto fetch = parse_fetch_args(args);
        if (!fetch) return call.reply.reject(fetch.error());
        const ResolvedPermission grant = call.permission ? *call.permission : ResolvedPermission{};
        auto url = address_in_scope(grant, fetch->address);
        if (!url) return call.reply.reject(make_error(ErrorKind::url_not_in_scope, fetch->address));
        fetch->request.url = std::move(*url);
        fetch->request.redirect_allowed = [grant](std::string_view target) {
            return address_in_scope(grant, target).has_value();
        };
        if (fetch->body_name) {
            fetch->request.body = request_bodies().take(*fetch->body_name);
            if (!fetch->request.body)
                return call.reply.reject(
                    args_error(args.invalid("body", "no body was posted under `" + *fetch->body_name + "`")));
        }
        call.reply.resolve(
            call.webview.app().resources().add(std::make_shared<FetchRequest>(std::move(fetch->request), waker())));
    }

    void send(Invoke& call, const PluginArgs& args) {
        auto rid = args.resource_id();
        if (!rid) return call.reply.reject(args_error(rid.error()));
        auto request = call.webview.app().resources().get<FetchRequest>(*rid);
        if (!request) return call.reply.reject(make_error(ErrorKind::no_such_request, std::to_string(*rid)));
        auto config = request->take_for_sending();
        if (!config) return call.reply.reject(make_error(ErrorKind::request_already_sent, std::to_string(*rid)));
        transport_.start(std::move(*config),
                         std::make_shared<PageTransfer>(call.webview.app_shared(), request, *rid, call.reply, waker()));
    }

    static void read_body(Invoke& call, const PluginArgs& args) {
        auto rid = args.resource_id();
        if (!rid) return call.reply.reject(args_error(rid.error()));
        auto body = call.webview.app().resources().get<ResponseBody>(*rid);
        if (!body) return call.reply.reject(make_error(ErrorKind::no_such_body, std::to_string(*rid)));
        body->read(call.reply);
    }

    // Ending what has already ended is no fault: the page may cancel after the last read.
    template <class Held>
    static void cancel(Invoke& call, const PluginArgs& args) {
        auto rid = args.resource_id();
        if (!rid) return call.reply.reject(args_error(rid.error()));
        call.webview.app().resources().close_as<Held>(*rid);
        call.reply.resolve(nullptr);
    }

    Transport transport_;
};

}  // namespace

std::unique_ptr<Plugin> make_http(std::chrono::milliseconds stall_limit) {
    return std::make_unique<HttpPlugin>(TransportSettings{stall_limit});
}

}  // namespace shell::plugins
