#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.h"

namespace shell {

// The JSON argument object of one plugin call, read by key. Every failure is already the text the
// page receives: "invalid args `<key>` for command `<command>`: <detail>". Absent and null are both
// no value.
class PluginArgs {
public:
    PluginArgs(std::string_view command, const InvokePayload& payload);

    std::expected<std::string, std::string> text(std::string_view key) const;
    std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
    std::expected<std::vector<std::string>, std::string> texts(std::string_view key) const;
    std::expected<std::int64_t, std::string> integer(std::string_view key) const;
    std::expected<std::optional<bool>, std::string> optional_bool(std::string_view key) const;
    // An object member as it is; an empty object when absent.
    std::expected<Json, std::string> object(std::string_view key) const;

    // A member of a nested options object, null when absent.
    static std::optional<bool> flag(const Json& options, std::string_view key);

    std::string invalid(std::string_view key, std::string_view detail) const;

private:
    const Json* find(std::string_view key) const;

    std::string command_;
    const Json* object_ = nullptr;
};

}  // namespace shell
