#include "shell/plugin_args.h"

#include <variant>

namespace shell {
namespace {

std::string expected_kind(std::string_view kind) { return "invalid type, expected " + std::string(kind); }

}  // namespace

PluginArgs::PluginArgs(std::string_view command, const InvokePayload& payload) : command_(command) {
    const Json* json = std::get_if<Json>(&payload);
    if (json != nullptr && json->is_object()) object_ = json;
}

const Json* PluginArgs::find(std::string_view key) const {
    if (object_ == nullptr) return nullptr;
    auto it = object_->find(key);
    if (it == object_->end() || it->is_null()) return nullptr;
    return &*it;
}

std::string PluginArgs::invalid(std::string_view key, std::string_view detail) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(detail);
}

std::expected<std::string, std::string> PluginArgs::text(std::string_view key) const {
    auto value = optional_text(key);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::unexpected(invalid(key, "missing field `" + std::string(key) + "`"));
    return std::move(**value);
}

std::expected<std::optional<std::string>, std::string> PluginArgs::optional_text(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) return std::optional<std::string>();
    if (!value->is_string()) return std::unexpected(invalid(key, expected_kind("a string")));
    return value->get<std::string>();
}

std::expected<std::vector<std::string>, std::string> PluginArgs::texts(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) return std::unexpected(invalid(key, "missing field `" + std::string(key) + "`"));
    if (!value->is_array()) return std::unexpected(invalid(key, expected_kind("a sequence of strings")));
    std::vector<std::string> texts;
    for (const Json& item : *value) {
        if (!item.is_string()) return std::unexpected(invalid(key, expected_kind("a sequence of strings")));
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

std::expected<std::int64_t, std::string> PluginArgs::integer(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) return std::unexpected(invalid(key, "missing field `" + std::string(key) + "`"));
    if (!value->is_number_integer() || (value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX))
        return std::unexpected(invalid(key, expected_kind("an integer")));
    return value->get<std::int64_t>();
}

std::expected<std::optional<bool>, std::string> PluginArgs::optional_bool(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) return std::optional<bool>();
    if (!value->is_boolean()) return std::unexpected(invalid(key, expected_kind("a boolean")));
    return value->get<bool>();
}

std::expected<Json, std::string> PluginArgs::object(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) return Json::object();
    if (!value->is_object()) return std::unexpected(invalid(key, expected_kind("a map")));
    return *value;
}

std::optional<bool> PluginArgs::flag(const Json& options, std::string_view key) {
    auto it = options.find(key);
    if (it == options.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

}  // namespace shell
