#include "shell/plugin_args.h"

#include <limits>
#include <variant>

namespace shell {

PluginArgs::PluginArgs(std::string_view command, const InvokePayload& payload)
    : command_(command), payload_(payload) {}

std::string PluginArgs::invalid(std::string_view key, std::string_view detail) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(detail);
}

std::expected<const Json*, std::string> PluginArgs::find(std::string_view key) const {
    const Json* json = std::get_if<Json>(&payload_);
    if (json == nullptr) return std::unexpected(invalid(key, "expected an object of arguments, got bytes"));
    if (!json->is_object()) return nullptr;
    const auto& object = json->get_ref<const Json::object_t&>();
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &it->second;
}

std::expected<const Json*, std::string> PluginArgs::value(std::string_view key) const {
    auto found = find(key);
    if (found && *found == nullptr) return std::unexpected(invalid(key, "missing required key " + std::string(key)));
    return found;
}

std::expected<const Json*, std::string> PluginArgs::optional(std::string_view key) const {
    auto found = find(key);
    if (found && *found != nullptr && (*found)->is_null()) return nullptr;
    return found;
}

std::expected<std::string, std::string> PluginArgs::text(std::string_view key) const {
    auto found = value(key);
    if (!found) return std::unexpected(found.error());
    if (!(*found)->is_string()) return std::unexpected(invalid(key, "expected text"));
    return (*found)->get<std::string>();
}

std::expected<std::uint32_t, std::string> PluginArgs::resource_id(std::string_view key) const {
    auto found = value(key);
    if (!found) return std::unexpected(found.error());
    const Json& id = **found;
    const bool whole = id.is_number_unsigned() || (id.is_number_integer() && id.get<std::int64_t>() >= 0);
    if (!whole || id.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(invalid(key, "expected a resource id"));
    return static_cast<std::uint32_t>(id.get<std::uint64_t>());
}

}  // namespace shell
