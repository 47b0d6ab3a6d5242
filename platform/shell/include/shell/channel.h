#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "shell/invoke.h"

namespace shell {

// A stream of messages from the native side to one function of the page. The page registers the
// function and passes its number in a call's arguments; the native side builds the channel from
// that number once and keeps it as long as it has messages. Copies share one stream.
class Channel {
public:
    Channel(WebviewRef webview, std::uint64_t callback_id);

    // The channel a call's argument names, or nothing when the value is not a callback number.
    static std::optional<Channel> from_argument(const WebviewRef& webview, const Json& value);

    std::uint64_t id() const;

    // Any thread. The page sees the messages in the order of these calls; once its page has been
    // left or reloaded they go nowhere.
    void send(Json message) const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace shell
