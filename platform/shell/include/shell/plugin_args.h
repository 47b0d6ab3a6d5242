#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "shell/invoke.h"

namespace shell {

// The JSON arguments of one plugin call, read by exact key. Every failure is already the full
// text the page receives: "invalid args `<key>` for command `<command>`: <detail>".
class PluginArgs {
public:
    PluginArgs(std::string_view command, const InvokePayload& payload);

    // Present, possibly null.
    std::expected<const Json*, std::string> value(std::string_view key) const;
    // Nothing when absent or null.
    std::expected<const Json*, std::string> optional(std::string_view key) const;

    std::expected<std::string, std::string> text(std::string_view key) const;
    std::expected<std::uint32_t, std::string> resource_id(std::string_view key = "rid") const;

    std::string invalid(std::string_view key, std::string_view detail) const;

private:
    std::expected<const Json*, std::string> find(std::string_view key) const;

    std::string command_;
    const InvokePayload& payload_;
};

}  // namespace shell
