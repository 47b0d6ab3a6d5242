/*
 * Reads a JSON object key by key and reports each fault to the shared Problems instead of
 * stopping. Each read marks its key in read_. A missing key, a wrong kind, or a key left unread at
 * finish() adds a problem with a dotted location, and the reader returns an empty or zero value so
 * the caller can go on. finish() must come after all reads of an object, nested ones included.
 */
#include "strict_object.h"

namespace reelkeeper::tools {

StrictObject::StrictObject(const Json& value, std::string where, Problems& problems)
    : value_(value.is_object() ? value : Json::object()), where_(std::move(where)), problems_(&problems) {
    if (!value.is_object()) {
        problems_->add(where_ + ": expected an object");
    }
}

std::string StrictObject::where(std::string_view key) const {
    // Location "window" and key "title" give "window.title"; an empty location gives just "title".
    return where_.empty() ? std::string(key) : where_ + "." + std::string(key);
}

const Json* StrictObject::take(std::string_view key) {
    // Marked before the lookup, so a missing key is reported once here and not again by finish().
    read_.insert(std::string(key));
    const auto it = value_.find(key);
    if (it == value_.end()) {
        problems_->add(where(key) + ": missing");
        return nullptr;
    }
    return &*it;
}

template <typename Test>
const Json* StrictObject::take_as(std::string_view key, std::string_view kind, Test is_kind, bool nullable) {
    const Json* value = take(key);
    // A null on an optional read means "not set": no problem is added, and the caller gets
    // nothing.
    if (value == nullptr || (nullable && value->is_null())) {
        return nullptr;
    }
    if (!is_kind(*value)) {
        problems_->add(where(key) + ": expected " + std::string(kind) + (nullable ? " or null" : ""));
        return nullptr;
    }
    return value;
}

namespace {
bool is_text(const Json& v) { return v.is_string(); }
bool is_number(const Json& v) { return v.is_number(); }
bool is_flag(const Json& v) { return v.is_boolean(); }
bool is_array(const Json& v) { return v.is_array(); }
}  // namespace

std::string StrictObject::text(std::string_view key) {
    const Json* value = take_as(key, "a text", is_text, false);
    return value ? value->get<std::string>() : std::string();
}

std::optional<std::string> StrictObject::optional_text(std::string_view key) {
    const Json* value = take_as(key, "a text", is_text, true);
    return value ? std::optional(value->get<std::string>()) : std::nullopt;
}

double StrictObject::number(std::string_view key) {
    const Json* value = take_as(key, "a number", is_number, false);
    return value ? value->get<double>() : 0.0;
}

std::optional<double> StrictObject::optional_number(std::string_view key) {
    const Json* value = take_as(key, "a number", is_number, true);
    return value ? std::optional(value->get<double>()) : std::nullopt;
}

bool StrictObject::flag(std::string_view key) {
    const Json* value = take_as(key, "true or false", is_flag, false);
    return value ? value->get<bool>() : false;
}

std::optional<bool> StrictObject::optional_flag(std::string_view key) {
    const Json* value = take_as(key, "true or false", is_flag, true);
    return value ? std::optional(value->get<bool>()) : std::nullopt;
}

std::vector<Json> StrictObject::array(std::string_view key) {
    const Json* value = take_as(key, "a list", is_array, false);
    return value ? value->get<std::vector<Json>>() : std::vector<Json>();
}

std::vector<std::string> StrictObject::text_list(std::string_view key) {
    std::vector<std::string> texts;
    const auto items = array(key);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Bad items are reported by index, e.g. "commands[2]: expected a non-empty text", and left
        // out; the good ones are still returned.
        if (!items[i].is_string() || items[i].get<std::string>().empty()) {
            problems_->add(where(key) + "[" + std::to_string(i) + "]: expected a non-empty text");
            continue;
        }
        texts.push_back(items[i].get<std::string>());
    }
    return texts;
}

StrictObject StrictObject::object(std::string_view key) {
    const Json* value = take(key);
    // A missing key gives an empty object at the nested location, so each read on it reports its
    // key missing as well.
    return StrictObject(value ? *value : Json::object(), where(key), *problems_);
}

std::optional<Json> StrictObject::optional_raw(std::string_view key) {
    // Unlike take, this adds no problem when the key is absent.
    read_.insert(std::string(key));
    const auto it = value_.find(key);
    return it == value_.end() ? std::nullopt : std::optional<Json>(*it);
}

void StrictObject::finish() {
    // ordered_json keeps file order, so unknown keys are reported in the order they were written.
    for (const auto& [key, ignored] : value_.items()) {
        if (!read_.contains(key)) {
            problems_->add(where(key) + ": unknown setting");
        }
    }
}

}  // namespace reelkeeper::tools
