#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <shell/invoke.h>

namespace reelkeeper {

// What a text argument is declared as; it only shows in the error text.
enum class TextKind { owned, borrowed };

// The arguments of one page call, read by exact key. Every failure is already the full text the
// page receives: "invalid args `<key>` for command `<command>`: <detail>".
class CommandArgs {
public:
    CommandArgs(std::string_view command, const shell::InvokePayload& payload);

    // Absent and null are both no value.
    std::expected<std::optional<std::uint64_t>, std::string> optional_u64(std::string_view key) const;
    std::expected<std::optional<std::uint32_t>, std::string> optional_u32(std::string_view key) const;

    std::expected<std::uint32_t, std::string> required_u32(std::string_view key) const;
    std::expected<std::string, std::string> required_text(std::string_view key, TextKind kind = TextKind::owned) const;

private:
    // Nothing when the key is absent or the payload is no object; an error for a bytes payload.
    std::expected<const shell::Json*, std::string> find(std::string_view key) const;
    std::string invalid(std::string_view key, const std::string& detail) const;
    std::string missing(std::string_view key) const;

    std::string command_;
    const shell::InvokePayload& payload_;
};

// How a value that does not fit is described: "string \"x\"", "integer `-1`",
// "floating point `1.0`", "boolean `true`", "null", "sequence", "map".
std::string describe_json_value(const shell::Json& value);

// The shortest text that reads back as the same double: plain digits with a decimal point from
// 1e-5 to below 1e16 ("1.0", "0.00001", "1000000000000000.0"), exponent form outside ("1e16", "1e-6").
std::string shortest_float_text(double value);

}  // namespace reelkeeper
