#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/error.h"
#include "shell/invoke.h"
#include "shell/resources.h"

namespace shell::plugins {

// The body of a response as it arrives, held for the page's reads. The transfer adds to it from
// the transport's thread; the page reads from the main thread. A read answers everything that has
// arrived, as raw bytes; with nothing there yet it waits for the next piece; at the end it answers
// null, after which the body lets go of itself (`on_drained`). It holds at most about `window`
// bytes: beyond that it takes nothing more until the page reads (`on_room` tells the transfer).
class ResponseBody final : public Resource {
public:
    static constexpr std::size_t default_window = 4 * 1024 * 1024;

    explicit ResponseBody(std::size_t window = default_window, std::function<void()> on_room = {})
        : window_(window), on_room_(std::move(on_room)) {}
    void set_on_drained(std::function<void()> on_drained);

    // Transfer side. `append` takes all of the data or, when the window is full, none of it.
    bool append(std::string_view data);
    bool has_room() const;
    void finish(std::optional<Error> error);
    bool cancelled() const { return cancelled_; }

    // Page side.
    void read(Reply reply);
    void close() override;

private:
    struct Answer {
        std::optional<Reply> reply;
        std::optional<Json> value;
        std::optional<Error> error;
        bool drained = false;
    };
    Answer take(Reply reply);  // under the lock
    void send(Answer answer);  // outside it

    const std::size_t window_;
    const std::function<void()> on_room_;
    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;
    Bytes arrived_;
    bool ended_ = false;
    std::optional<Error> error_;
    std::optional<Reply> waiting_;
    std::function<void()> on_drained_;
};

}  // namespace shell::plugins
