#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.h"

namespace shell::detail {

// The page subscriptions to events, per web view. Main thread only.
class EventListeners {
public:
    // Which emits a subscription hears: every one, or only those sent to one window's label.
    struct Target {
        bool any = true;
        std::string label;
    };

    struct Delivery {
        std::string webview_label;
        std::string script;
    };

    // Answers the subscription's id, unique for the process.
    std::uint64_t listen(const std::string& webview_label, std::string event, Target target, std::uint64_t callback_id);
    void unlisten(const std::string& webview_label, std::string_view event, std::uint64_t id);

    // A page that goes away takes its subscriptions along.
    void forget_webview(std::string_view webview_label);

    // The scripts that hand one event to its subscribers; with a label only to those listening for
    // any target or for that label.
    std::vector<Delivery> deliveries(std::string_view event, const Json& payload,
                                     std::optional<std::string_view> to_label) const;

private:
    struct Listener {
        std::string webview_label;
        std::string event;
        Target target;
        std::uint64_t id;
        std::uint64_t callback_id;
    };

    std::vector<Listener> listeners_;
    std::uint64_t next_id_ = 1;
};

// Event names the page may use: letters, digits, '-', '/', ':' and '_', not empty.
bool valid_event_name(std::string_view name);

}  // namespace shell::detail
