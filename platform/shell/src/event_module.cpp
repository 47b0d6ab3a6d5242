/*
 * Serves the page's event commands from the call's JSON object and answers each call once. listen
 * registers a subscription under the calling window's label and resolves with its id. unlisten
 * removes one. emit and emit_to pass the event to the Emit callback, which does the delivery.
 * Every argument is checked before anything changes, so a rejected call leaves the listener table
 * as it was.
 */
#include "detail/event_module.h"

#include <string>
#include <utility>
#include <variant>

namespace shell::detail {
namespace {

// Members are looked up in the object's map itself: plain and without the library's iterators.
const Json::object_t& arguments_of(const Invoke& call) {
    // The static empty object lets a call with bytes or a non-object payload be read as having no
    // arguments, so every lookup below simply misses.
    static const Json::object_t empty;
    const Json* json = std::get_if<Json>(&call.payload);
    return json != nullptr && json->is_object() ? json->get_ref<const Json::object_t&>() : empty;
}

const Json* member(const Json::object_t& object, const std::string& key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

std::optional<std::string> event_name(const Json::object_t& args) {
    const Json* value = member(args, "event");
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto& name = value->get_ref<const std::string&>();
    if (!valid_event_name(name)) return std::nullopt;
    return name;
}

std::optional<std::uint64_t> unsigned_arg(const Json::object_t& args, const std::string& key) {
    const Json* value = member(args, key);
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    // Negative integers are turned away before the unsigned read, so an id of -1 is rejected
    // rather than read as a huge number. Fractions fail the integer test above.
    if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0) return std::nullopt;
    return value->get<std::uint64_t>();
}

// {"kind": "Any"} or a kind with a "label"; an absent target counts as any.
std::optional<EventListeners::Target> target_of(const Json::object_t& args) {
    const Json* target = member(args, "target");
    // A null target counts as absent. Any kind text other than "Any" is accepted as long as a
    // string label comes with it, so {"kind": "X", "label": "main"} becomes a target for "main"
    // only.
    if (target == nullptr || target->is_null()) return EventListeners::Target{};
    if (!target->is_object()) return std::nullopt;
    const auto& fields = target->get_ref<const Json::object_t&>();
    const Json* kind = member(fields, "kind");
    if (kind == nullptr || !kind->is_string()) return std::nullopt;
    if (kind->get_ref<const std::string&>() == "Any") return EventListeners::Target{};
    const Json* label = member(fields, "label");
    if (label == nullptr || !label->is_string()) return std::nullopt;
    return EventListeners::Target{false, label->get_ref<const std::string&>()};
}

const char* const invalid_event_name = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

}  // namespace

EventModule::EventModule(EventListeners& listeners, Emit emit) : listeners_(listeners), emit_(std::move(emit)) {}

bool EventModule::handle(std::string_view command, Invoke& call) {
    const Json::object_t& args = arguments_of(call);
    if (command == "listen") listen(call, args);
    else if (command == "unlisten") unlisten(call, args);
    else if (command == "emit") emit(call, args, false);
    else if (command == "emit_to") emit(call, args, true);
    else return false;
    return true;
}

void EventModule::listen(Invoke& call, const Json::object_t& args) {
    auto event = event_name(args);
    if (!event) return call.reply.reject(invalid_event_name);
    auto target = target_of(args);
    if (!target) return call.reply.reject("invalid event target");
    auto handler = unsigned_arg(args, "handler");
    if (!handler) return call.reply.reject("missing event handler callback");
    // The subscription is stored under the caller's window label, which is also what unlisten
    // matches on.
    call.reply.resolve(listeners_.listen(call.webview.window_label(), std::move(*event), std::move(*target), *handler));
}

void EventModule::unlisten(Invoke& call, const Json::object_t& args) {
    auto event = event_name(args);
    if (!event) return call.reply.reject(invalid_event_name);
    auto id = unsigned_arg(args, "eventId");
    if (!id) return call.reply.reject("missing event id");
    listeners_.unlisten(call.webview.window_label(), *event, *id);
    // Resolves even when nothing matched, so unlistening twice is harmless.
    call.reply.resolve(nullptr);
}

void EventModule::emit(Invoke& call, const Json::object_t& args, bool to_target) {
    auto event = event_name(args);
    if (!event) return call.reply.reject(invalid_event_name);
    std::optional<std::string> label;
    if (to_target) {
        auto target = target_of(args);
        if (!target) return call.reply.reject("invalid event target");
        // For emit_to, an "Any" target leaves the label empty, and the emit reaches every
        // subscriber as a plain emit would. A plain emit ignores any target it is given.
        if (!target->any) label = target->label;
    }
    const Json* payload = member(args, "payload");
    // A missing payload is sent as JSON null.
    emit_(*event, payload == nullptr ? Json(nullptr) : *payload,
          label ? std::optional<std::string_view>(*label) : std::nullopt);
    call.reply.resolve(nullptr);
}

}  // namespace shell::detail
