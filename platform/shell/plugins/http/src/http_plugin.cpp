#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include <asio/post.hpp>

#include "request_config.h"
#include "response_body.h"
#include "shell/app.h"
#include "shell/base64.h"
#include "shell/plugin_args.h"
#include "shell/plugins.h"
#include "shell/url_pattern.h"
#include "transfer.h"

namespace shell::plugins {
namespace {

// A request the page built with "fetch" and sends with "fetch_send". Closing it cancels the
// transfer, also while its body is still arriving.
class FetchRequest final : public Resource {
public:
    explicit FetchRequest(RequestConfig request) : request_(std::move(request)) {}

    const RequestConfig& request() const { return request_; }
    bool cancelled() const { return cancelled_; }
    bool mark_sent() { return !sent_.exchange(true); }
    void close() override { cancelled_ = true; }

private:
    RequestConfig request_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> sent_{false};
};

// One running transfer as the page sees it: the send call is answered with the response's head,
// the body goes to a resource of its own, and the request is let go of at the end.
class PageTransfer final : public TransferEvents {
public:
    PageTransfer(std::shared_ptr<AppHandle> app, std::shared_ptr<FetchRequest> request, ResourceTable::Id request_id,
                 Reply reply)
        : app_(std::move(app)), request_(std::move(request)), request_id_(request_id), reply_(std::move(reply)) {}

    const RequestConfig& request() const { return request_->request(); }

    bool cancelled() const override { return request_->cancelled() || (body_ && body_->cancelled()); }

    void on_head(ResponseHead head) override {
        body_ = std::make_shared<ResponseBody>();
        const auto body_id = app_->resources().add(body_);
        body_->set_on_drained([app = app_, body_id] { app->resources().close(body_id); });
        Json headers = Json::array();
        for (auto& [name, value] : head.headers) headers.push_back(Json::array({std::move(name), std::move(value)}));
        reply_.resolve(Json{{"status", head.status},
                            {"statusText", std::move(head.status_text)},
                            {"headers", std::move(headers)},
                            {"url", std::move(head.url)},
                            {"rid", body_id}});
    }

    void on_data(std::string_view data) override { body_->append(data); }

    void on_end(std::optional<std::string> error) override {
        if (body_) body_->finish(std::move(error));
        else reply_.reject(error.value_or(request_cancelled));
        app_->resources().close(request_id_);
    }

private:
    std::shared_ptr<AppHandle> app_;
    std::shared_ptr<FetchRequest> request_;
    ResourceTable::Id request_id_;
    Reply reply_;
    std::shared_ptr<ResponseBody> body_;
};

// The page's HTTP requests, sent from the native side under the URL scope of their grant.
class HttpPlugin final : public Plugin {
public:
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
    static void fetch(Invoke& call, const PluginArgs& args) {
        auto fetch = parse_fetch_args(args);
        if (!fetch) return call.reply.reject(fetch.error());
        // What is held against the scope is the address exactly as it will be sent, so "." and
        // ".." cannot walk out of an allowed path.
        auto url = normalized_url(fetch->address);
        const ResolvedPermission grant = call.permission ? *call.permission : ResolvedPermission{};
        if (!url || !url_allowed(grant, *url)) return call.reply.reject(url_not_in_scope + fetch->address);
        fetch->request.url = std::move(*url);
        fetch->request.redirect_allowed = [grant](std::string_view target) { return url_allowed(grant, target); };

        // A body of many MB is decoded on a worker, away from the main thread.
        AppHandle& app = call.webview.app();
        asio::post(app.runtime().executor(), [app = call.webview.app_shared(), reply = call.reply,
                                              fetch = std::move(*fetch)]() mutable {
            if (!fetch.body_base64.empty()) {
                auto body = decode_base64(fetch.body_base64);
                if (!body) return reply.reject("invalid args `body` for command `fetch`: " + body.error());
                fetch.request.body = std::move(*body);
                fetch.body_base64 = std::string();
            }
            reply.resolve(app->resources().add(std::make_shared<FetchRequest>(std::move(fetch.request))));
        });
    }

    static void send(Invoke& call, const PluginArgs& args) {
        auto rid = args.resource_id();
        if (!rid) return call.reply.reject(rid.error());
        AppHandle& app = call.webview.app();
        auto request = app.resources().get<FetchRequest>(*rid);
        if (!request) return call.reply.reject("request " + std::to_string(*rid) + " does not exist");
        if (!request->mark_sent()) return call.reply.reject("request " + std::to_string(*rid) + " was already sent");
        auto transfer = std::make_shared<PageTransfer>(call.webview.app_shared(), request, *rid, call.reply);
        asio::post(app.runtime().executor(), [transfer] { run_transfer(transfer->request(), *transfer); });
    }

    static void read_body(Invoke& call, const PluginArgs& args) {
        auto rid = args.resource_id();
        if (!rid) return call.reply.reject(rid.error());
        auto body = call.webview.app().resources().get<ResponseBody>(*rid);
        if (!body) return call.reply.reject("response body " + std::to_string(*rid) + " does not exist");
        body->read(call.reply);
    }

    // Ending what has already ended is no fault: the page may cancel after the last read.
    template <class Held>
    static void cancel(Invoke& call, const PluginArgs& args) {
        auto rid = args.resource_id();
        if (!rid) return call.reply.reject(rid.error());
        call.webview.app().resources().close_as<Held>(*rid);
        call.reply.resolve(nullptr);
    }
};

}  // namespace

std::unique_ptr<Plugin> make_http() { return std::make_unique<HttpPlugin>(); }

}  // namespace shell::plugins
