#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.h"

// Reading a plugin call's named arguments, with the bridge's text for one that does not decode.
namespace shell::args {

inline std::string command_name(const Invoke& call) {
    const auto bar = call.command.rfind('|');
    return bar == std::string::npos ? call.command : call.command.substr(bar + 1);
}

inline std::unexpected<std::string> invalid(const Invoke& call, std::string_view key, const std::string& why) {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + command_name(call) + "`: " + why);
}

// The argument under `key`, which must be there.
inline std::expected<Json, std::string> value(const Invoke& call, std::string_view key) {
    const Json* payload = std::get_if<Json>(&call.payload);
    if (payload == nullptr || !payload->is_object() || !payload->contains(key))
        return invalid(call, key, "command " + command_name(call) + " missing required key " + std::string(key));
    return (*payload)[std::string(key)];
}

inline std::expected<std::string, std::string> string(const Invoke& call, std::string_view key) {
    auto found = value(call, key);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!found->is_string()) return invalid(call, key, "invalid type: " + found->dump() + ", expected a string");
    return found->get<std::string>();
}

inline std::expected<std::vector<std::string>, std::string> string_list(const Invoke& call, std::string_view key) {
    auto found = value(call, key);
    if (!found) return std::unexpected(std::move(found.error()));
    if (found->is_string()) return std::vector<std::string>{found->get<std::string>()};
    if (!found->is_array()) return invalid(call, key, "invalid type: " + found->dump() + ", expected a list of strings");
    std::vector<std::string> texts;
    for (const Json& item : *found) {
        if (!item.is_string()) return invalid(call, key, "invalid type: " + item.dump() + ", expected a string");
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

}  // namespace shell::args
