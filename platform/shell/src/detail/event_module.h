/*
 * Declares the plugin behind the page's "event" commands. It keeps subscriptions in a borrowed
 * EventListeners table and hands emits to an Emit callback, so both must outlive the module.
 */
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "detail/event_listeners.h"
#include "shell/plugin.h"

namespace shell::detail {

// The core module "event": the page's subscriptions (listen, unlisten) and its own emits.
class EventModule final : public Plugin {
public:
    using Emit =
        std::function<void(std::string_view event, const Json& payload, std::optional<std::string_view> to_label)>;

    EventModule(EventListeners& listeners, Emit emit);

    std::string_view name() const override { return "event"; }
    // Answers false for any command but listen, unlisten, emit and emit_to, leaving that call's
    // reply untouched.
    bool handle(std::string_view command, Invoke& call) override;

private:
    void listen(Invoke& call, const Json::object_t& args);
    void unlisten(Invoke& call, const Json::object_t& args);
    void emit(Invoke& call, const Json::object_t& args, bool to_target);

    EventListeners& listeners_;
    Emit emit_;
};

}  // namespace shell::detail
