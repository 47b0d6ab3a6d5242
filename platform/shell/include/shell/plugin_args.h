#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.h"
#include "shell/invoke.h"

namespace shell {

// The JSON argument object of one plugin call, read by exact key. Every failure is already the
// text the page receives: "invalid args `<key>` for command `<command>`: <detail>". The payload
// must outlive the reader.
class PluginArgs {
public:
    PluginArgs(std::string_view command, const InvokePayload& payload);

    // Present, possibly null.
    std::expected<const Json*, std::string> value(std::string_view key) const;
    // Nothing when absent or null.
    std::expected<const Json*, std::string> optional(std::string_view key) const;

    std::expected<std::string, std::string> text(std::string_view key) const;
    std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
    std::expected<std::vector<std::string>, std::string> texts(std::string_view key) const;
    std::expected<std::int64_t, std::string> integer(std::string_view key) const;
    std::expected<std::optional<bool>, std::string> optional_bool(std::string_view key) const;
    // An object member as it is; an empty object when absent or null.
    std::expected<Json, std::string> object(std::string_view key) const;
    std::expected<std::uint32_t, std::string> resource_id(std::string_view key = "rid") const;

    // A member of a nested options object, nothing when absent or not a boolean.
    static std::optional<bool> flag(const Json& options, std::string_view key);

    std::string invalid(std::string_view key, std::string_view detail) const;

private:
    // Nothing when the key is absent or the payload is no object; an error for a bytes payload.
    std::expected<const Json*, std::string> find(std::string_view key) const;
    std::string missing(std::string_view key) const;

    std::string command_;
    const InvokePayload& payload_;
};

// A failure of the reader as the shell's error: its text stays as the reader formed it.
inline Error args_error(std::string text) { return make_error(ErrorKind::invalid_args, std::move(text)); }

}  // namespace shell
