#include "shell/channel.h"

#include <atomic>
#include <utility>

#include "shell/app.h"

namespace shell {

struct Channel::Shared {
    WebviewRef webview;
    std::uint64_t callback_id;
    std::atomic<std::uint64_t> next_index{0};
};

Channel::Channel(WebviewRef webview, std::uint64_t callback_id)
    : shared_(std::make_shared<Shared>(std::move(webview), callback_id)) {}

std::optional<Channel> Channel::from_argument(const WebviewRef& webview, const Json& value) {
    if (!value.is_number_integer() || (!value.is_number_unsigned() && value.get<std::int64_t>() < 0))
        return std::nullopt;
    return Channel(webview, value.get<std::uint64_t>());
}

std::uint64_t Channel::id() const { return shared_->callback_id; }

void Channel::send(Json message) const {
    // Messages from different threads may reach the main thread in another order than they were
    // sent; the index lets the page put them back in order.
    Json argument = Json::object();
    argument["index"] = shared_->next_index.fetch_add(1, std::memory_order_relaxed);
    argument["message"] = std::move(message);
    shared_->webview.app().run_page_callback(shared_->webview, shared_->callback_id, std::move(argument));
}

}  // namespace shell
