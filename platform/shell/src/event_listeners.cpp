/*
 * Keeps page event subscriptions in one flat vector. listen appends an entry with a fresh id,
 * unlisten and forget_webview erase matching entries, and deliveries scans the whole list to build
 * one callback script per matching subscriber. Ids come from a counter that only grows, so one
 * table never hands out an id twice.
 */
#include "detail/event_listeners.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "detail/page_global.h"

namespace shell::detail {

std::uint64_t EventListeners::listen(const std::string& webview_label, std::string event, Target target,
                                     std::uint64_t callback_id) {
    const std::uint64_t id = next_id_++;
    listeners_.push_back({webview_label, std::move(event), std::move(target), id, callback_id});
    return id;
}

void EventListeners::unlisten(const std::string& webview_label, std::string_view event, std::uint64_t id) {
    // Removal needs the id, the event and the web view to agree, so one page cannot drop another
    // page's subscription by its id. An unknown id removes nothing.
    std::erase_if(listeners_, [&](const Listener& l) {
        return l.id == id && l.event == event && l.webview_label == webview_label;
    });
}

void EventListeners::forget_webview(std::string_view webview_label) {
    std::erase_if(listeners_, [&](const Listener& l) { return l.webview_label == webview_label; });
}

std::vector<EventListeners::Delivery> EventListeners::deliveries(std::string_view event, const Json& payload,
                                                                 std::optional<std::string_view> to_label) const {
    std::vector<Delivery> out;
    for (const Listener& l : listeners_) {
        if (l.event != event) continue;
        // Without a label every subscriber of the event hears it. With a label, only "any" targets
        // and exact label matches hear it.
        if (to_label && !l.target.any && l.target.label != *to_label) continue;
        Json argument = Json::object();
        argument["event"] = l.event;
        argument["id"] = l.id;
        argument["payload"] = payload;
        out.push_back({l.webview_label, run_callback_script(l.callback_id, argument)});
    }
    return out;
}

bool valid_event_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

}  // namespace shell::detail
