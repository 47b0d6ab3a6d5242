#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/invoke.h"
#include "shell/resources.h"

namespace shell::plugins {

// The body of a response as it arrives, held for the page's reads. The transfer adds to it from
// its worker; the page reads from the main thread. A read answers everything that has arrived, as
// base64 text; with nothing there yet it waits for the next piece; at the end it answers null,
// after which the body lets go of itself (`on_drained`).
class ResponseBody final : public Resource {
public:
    explicit ResponseBody(std::function<void()> on_drained = {}) : on_drained_(std::move(on_drained)) {}
    void set_on_drained(std::function<void()> on_drained);

    // Transfer side.
    void append(std::string_view data);
    void finish(std::optional<std::string> error);
    bool cancelled() const { return cancelled_; }

    // Page side.
    void read(Reply reply);
    void close() override;

private:
    struct Answer {
        std::optional<Reply> reply;
        std::optional<Json> value;
        std::optional<std::string> error;
        bool drained = false;
    };
    Answer take(Reply reply);  // under the lock
    void send(Answer answer);  // outside it

    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::string arrived_;
    bool ended_ = false;
    std::optional<std::string> error_;
    std::optional<Reply> waiting_;
    std::function<void()> on_drained_;
};

}  // namespace shell::plugins
