#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/error.h"

namespace shell {

// Ordered, so objects reach the page with their keys in the order they were written.
using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

class AppHandle;

// What the page sent with a call: normally a JSON value, or raw bytes.
using InvokePayload = std::variant<Json, Bytes>;

// The answer channel of one page call. Copies share one call; the first answer wins and any later
// one is dropped, so a call is answered exactly once. Safe to use from any thread: the answer is
// handed to the main thread, which alone talks to the web view.
class Reply {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual void resolve(Json value) = 0;
        virtual void reject(std::string error) = 0;
    };

    explicit Reply(std::shared_ptr<Sink> sink);

    void resolve(Json value) const;
    void reject(std::string error) const;
    // The page reads the error's text: the one place a typed error becomes words.
    void reject(const Error& error) const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// The calling web view: its window label, the page load the call came from (each load of a page
// in the web view counts up) and the application it belongs to.
class WebviewRef {
public:
    WebviewRef(std::string window_label, std::shared_ptr<AppHandle> app, std::uint64_t page_load = 0);

    const std::string& window_label() const { return window_label_; }
    std::uint64_t page_load() const { return page_load_; }
    AppHandle& app() const { return *app_; }
    std::shared_ptr<AppHandle> app_shared() const { return app_; }

private:
    std::string window_label_;
    std::shared_ptr<AppHandle> app_;
    std::uint64_t page_load_;
};

// The grant that the permission check resolved for a plugin call (scopes come with the plugins).
struct ResolvedPermission {
    std::string identifier;
    Json allow_scopes = Json::array();
    Json deny_scopes = Json::array();
};

// One page call as the bridge hands it over. Whoever handles it owns it from then on.
struct Invoke {
    std::string command;
    InvokePayload payload;
    Reply reply;
    WebviewRef webview;
    std::optional<ResolvedPermission> permission;
};

}  // namespace shell
