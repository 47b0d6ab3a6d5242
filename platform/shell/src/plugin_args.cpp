/*
 * Reads typed arguments for one command out of an invoke payload and reports failures with the key
 * and command named. find is the base: a bytes payload is an error, while a non-object JSON
 * payload or an absent key yields a null pointer. value turns that null into a missing-key error,
 * and optional instead also treats an explicit JSON null as absent. The typed readers build on one
 * of these two and then check the JSON kind; flag is a static helper that reads a boolean from an
 * options object.
 */
#include "shell/plugin_args.h"

#include <limits>
#include <variant>

namespace shell {
namespace {

std::string expected_kind(std::string_view kind) { return "invalid type, expected " + std::string(kind); }

}  // namespace

PluginArgs::PluginArgs(std::string_view command, const InvokePayload& payload) : command_(command), payload_(payload) {}

std::string PluginArgs::invalid(std::string_view key, std::string_view detail) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(detail);
}

std::string PluginArgs::missing(std::string_view key) const {
    // The key appears twice: key "path" on command "open" gives "invalid args `path` for command
    // `open`: command open missing required key path".
    return invalid(key, "command " + command_ + " missing required key " + std::string(key));
}

std::expected<const Json*, std::string> PluginArgs::find(std::string_view key) const {
    const Json* json = std::get_if<Json>(&payload_);
    if (json == nullptr) return std::unexpected(invalid(key, "expected an object of arguments, got bytes"));
    // A JSON payload that is not an object, such as an array, counts as having no keys, so
    // required keys then report as missing.
    if (!json->is_object()) return nullptr;
    auto it = json->find(key);
    return it == json->end() ? nullptr : &*it;
}

std::expected<const Json*, std::string> PluginArgs::value(std::string_view key) const {
    auto found = find(key);
    // Only an absent key is an error here; an explicit null passes through as a pointer to a null
    // value.
    if (found && *found == nullptr) return std::unexpected(missing(key));
    return found;
}

std::expected<const Json*, std::string> PluginArgs::optional(std::string_view key) const {
    auto found = find(key);
    // An explicit null is reported exactly like an absent key.
    if (found && *found != nullptr && (*found)->is_null()) return nullptr;
    return found;
}

std::expected<std::string, std::string> PluginArgs::text(std::string_view key) const {
    auto value = optional_text(key);
    if (!value) return std::unexpected(value.error());
    // Both an absent key and an explicit null make a required string missing.
    if (!*value) return std::unexpected(missing(key));
    return std::move(**value);
}

std::expected<std::optional<std::string>, std::string> PluginArgs::optional_text(std::string_view key) const {
    auto found = optional(key);
    if (!found) return std::unexpected(found.error());
    if (*found == nullptr) return std::optional<std::string>();
    if (!(*found)->is_string()) return std::unexpected(invalid(key, expected_kind("a string")));
    return (*found)->get<std::string>();
}

std::expected<std::vector<std::string>, std::string> PluginArgs::texts(std::string_view key) const {
    auto found = optional(key);
    if (!found) return std::unexpected(found.error());
    if (*found == nullptr) return std::unexpected(missing(key));
    if (!(*found)->is_array()) return std::unexpected(invalid(key, expected_kind("a sequence of strings")));
    std::vector<std::string> texts;
    for (const Json& item : **found) {
        if (!item.is_string()) return std::unexpected(invalid(key, expected_kind("a sequence of strings")));
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

std::expected<std::int64_t, std::string> PluginArgs::integer(std::string_view key) const {
    auto found = optional(key);
    if (!found) return std::unexpected(found.error());
    if (*found == nullptr) return std::unexpected(missing(key));
    const Json& number = **found;
    // Floating values such as 3.0 fail, as do unsigned values above the int64 maximum:
    // 9223372036854775808 is rejected while 9223372036854775807 passes.
    if (!number.is_number_integer() ||
        (number.is_number_unsigned() && number.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(invalid(key, expected_kind("an integer")));
    return number.get<std::int64_t>();
}

std::expected<std::optional<bool>, std::string> PluginArgs::optional_bool(std::string_view key) const {
    auto found = optional(key);
    if (!found) return std::unexpected(found.error());
    if (*found == nullptr) return std::optional<bool>();
    if (!(*found)->is_boolean()) return std::unexpected(invalid(key, expected_kind("a boolean")));
    return (*found)->get<bool>();
}

std::expected<Json, std::string> PluginArgs::object(std::string_view key) const {
    auto found = optional(key);
    if (!found) return std::unexpected(found.error());
    // An absent or null key gives an empty object rather than an error.
    if (*found == nullptr) return Json::object();
    if (!(*found)->is_object()) return std::unexpected(invalid(key, expected_kind("a map")));
    return **found;
}

std::expected<std::uint32_t, std::string> PluginArgs::resource_id(std::string_view key) const {
    // value rather than optional is used, so an explicit null gets past the missing check and then
    // fails the kind check as "expected a resource id".
    auto found = value(key);
    if (!found) return std::unexpected(found.error());
    const Json& id = **found;
    // Negative numbers and floats fail here, and the bound below rejects 4294967296 while
    // accepting 4294967295; short-circuiting keeps get from running on a value that is not whole.
    const bool whole = id.is_number_unsigned() || (id.is_number_integer() && id.get<std::int64_t>() >= 0);
    if (!whole || id.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(invalid(key, "expected a resource id"));
    return static_cast<std::uint32_t>(id.get<std::uint64_t>());
}

// An absent key and a non-boolean value both give nullopt, so callers cannot tell them apart.
std::optional<bool> PluginArgs::flag(const Json& options, std::string_view key) {
    auto it = options.find(key);
    if (it == options.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

}  // namespace shell
