/*
 * Reads typed arguments out of a command's invoke payload and writes the error texts for bad ones.
 * CommandArgs::find looks a key up. The optional and required getters then check type and range
 * through unsigned_in_range. describe_json_value and shortest_float_text render the offending
 * value inside those messages. wide_integer_text recovers integers too large for 64 bits, which
 * the parser kept as doubles, so they are described as integers rather than floats.
 */
#include "command_args.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace reelkeeper {
namespace {

using shell::Json;

constexpr std::string_view kind_name(TextKind kind) {
    // Only changes the wording of the type error; both kinds accept the same JSON strings.
    return kind == TextKind::borrowed ? "a borrowed string" : "a string";
}

// The shortest decimal digits that read back as `value`, and how many of them stand before the
// decimal point (negative or beyond the digits for small and large values).
struct ShortestDigits {
    bool negative = false;
    std::string digits;
    // For 1234.5 the digits are "12345" and point is 4. For 0.00123 they are "123" and point is
    // -2.
    int point = 0;
};

// to_chars in scientific form with no precision writes the shortest digits that read back exactly,
// for example "1.2345e+03". Removing the sign and the dot leaves "12345", and exponent 3 gives
// point 4.
ShortestDigits shortest_digits(double value) {
    std::array<char, 64> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
    ShortestDigits shortest;
    std::size_t pos = 0;
    if (text[pos] == '-') {
        shortest.negative = true;
        ++pos;
    }
    const auto e = text.find('e');
    for (std::size_t i = pos; i < e; ++i)
        if (text[i] != '.') shortest.digits += text[i];
    int exponent = 0;
    const char* exp_begin = text.data() + e + 1;
    // from_chars accepts a leading minus but not a plus, so the plus is skipped first.
    if (*exp_begin == '+') ++exp_begin;
    std::from_chars(exp_begin, text.data() + text.size(), exponent);
    shortest.point = exponent + 1;
    return shortest;
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

// The parser keeps an integer beyond 64 bits only as a double. The page writes its calls with
// JSON.stringify, which gives every whole number below 1e21 as plain digits and every other one
// with a fraction or an exponent; so a whole double in the range no 64-bit integer holds was an
// integer, and its digits are the shortest ones that read back as that double, padded with zeros.
std::optional<std::string> wide_integer_text(const Json& value) {
    if (value.type() != Json::value_t::number_float) return std::nullopt;
    const double number = value.get<double>();
    constexpr double two_to_64 = 18446744073709551616.0;
    constexpr double two_to_63 = 9223372036854775808.0;
    // 2^64 is the first whole number no unsigned 64-bit value holds, and below -2^63 nothing fits
    // a signed one. Values from 1e21 upward reach the page in exponent form, so they stay floats.
    const bool wide = (number >= two_to_64 && number < 1e21) || (number <= -two_to_63 && number > -1e21);
    if (!wide || number != std::trunc(number)) return std::nullopt;
    const ShortestDigits shortest = shortest_digits(number);
    std::string text = shortest.negative ? "-" : "";
    text += shortest.digits;
    // point is at least 20 in this range and the shortest digits of a double are at most 17, so
    // the padding is never negative. 2^64 gives "18446744073709552" with point 20, padded to
    // "18446744073709552000".
    text.append(static_cast<std::size_t>(shortest.point) - shortest.digits.size(), '0');
    return text;
}

// Any JSON integer that lies in 0..max; floats are refused even when whole.
std::expected<std::uint64_t, std::string> unsigned_in_range(const Json& value, std::uint64_t max,
                                                            std::string_view expected) {
    const auto out_of_range = [&](const std::string& number) {
        return std::unexpected("invalid value: integer `" + number + "`, expected " + std::string(expected));
    };
    if (value.type() == Json::value_t::number_unsigned) {
        const auto number = value.get<std::uint64_t>();
        if (number > max) return out_of_range(std::to_string(number));
        return number;
    }
    if (value.type() == Json::value_t::number_integer) {
        const auto number = value.get<std::int64_t>();
        if (number < 0 || static_cast<std::uint64_t>(number) > max) return out_of_range(std::to_string(number));
        return static_cast<std::uint64_t>(number);
    }
    if (const auto wide = wide_integer_text(value)) return out_of_range(*wide);
    return std::unexpected(invalid_type(value, expected));
}

void append_hex_escape(std::string& out, unsigned code) {
    std::array<char, 16> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), code, 16).ptr;
    out += "\\u{";
    out.append(digits.data(), end);
    out += '}';
}

// Quoted with the escapes a debugging print of a text uses.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    append_hex_escape(out, byte);
                } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
                    // A C1 control character (U+0080..U+009F) in UTF-8.
                    append_hex_escape(out, static_cast<unsigned char>(text[i + 1]));
                    ++i;
                } else {
                    out += static_cast<char>(byte);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

CommandArgs::CommandArgs(std::string_view command, const shell::InvokePayload& payload)
    : command_(command), payload_(payload) {}

// Has three outcomes. A bytes payload is an error. nullptr means the key is absent. Otherwise it
// answers a pointer into the payload's JSON.
std::expected<const Json*, std::string> CommandArgs::find(std::string_view key) const {
    const auto* json = std::get_if<Json>(&payload_);
    if (json == nullptr) {
        return std::unexpected(invalid(key, "command " + command_ + " expected a value for key " + std::string(key) +
                                                " but the IPC call used a bytes payload"));
    }
    // A payload that is not an object makes every key absent, so required keys report "missing"
    // rather than a type error.
    if (!json->is_object()) return nullptr;
    const auto it = json->find(key);
    return it == json->end() ? nullptr : &*it;
}

std::string CommandArgs::invalid(std::string_view key, const std::string& detail) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + detail;
}

std::string CommandArgs::missing(std::string_view key) const {
    return invalid(key, "command " + command_ + " missing required key " + std::string(key));
}

std::expected<std::optional<std::uint64_t>, std::string> CommandArgs::optional_u64(std::string_view key) const {
    const auto found = find(key);
    if (!found) return std::unexpected(found.error());
    // Absent and explicit null both mean "not given" for optional keys.
    if (*found == nullptr || (*found)->is_null()) return std::nullopt;
    // The range error is wrapped with the key and command prefix from invalid.
    const auto number = unsigned_in_range(**found, std::numeric_limits<std::uint64_t>::max(), "u64");
    if (!number) return std::unexpected(invalid(key, number.error()));
    return *number;
}

std::expected<std::optional<std::uint32_t>, std::string> CommandArgs::optional_u32(std::string_view key) const {
    const auto found = find(key);
    if (!found) return std::unexpected(found.error());
    if (*found == nullptr || (*found)->is_null()) return std::nullopt;
    const auto number = unsigned_in_range(**found, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!number) return std::unexpected(invalid(key, number.error()));
    // unsigned_in_range has already kept the value at or below the 32-bit maximum, so the
    // narrowing loses nothing.
    return static_cast<std::uint32_t>(*number);
}

std::expected<std::uint32_t, std::string> CommandArgs::required_u32(std::string_view key) const {
    const auto found = find(key);
    if (!found) return std::unexpected(found.error());
    // Only an absent key counts as missing. An explicit null goes on to unsigned_in_range and
    // fails with "invalid type: null, expected u32".
    if (*found == nullptr) return std::unexpected(missing(key));
    const auto number = unsigned_in_range(**found, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!number) return std::unexpected(invalid(key, number.error()));
    return static_cast<std::uint32_t>(*number);
}

std::expected<std::string, std::string> CommandArgs::required_text(std::string_view key, TextKind kind) const {
    const auto found = find(key);
    if (!found) return std::unexpected(found.error());
    if (*found == nullptr) return std::unexpected(missing(key));
    // Non-strings are refused without conversion, so 5 or true gives a type error.
    if (!(*found)->is_string()) return std::unexpected(invalid(key, invalid_type(**found, kind_name(kind))));
    return (*found)->get<std::string>();
}

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_float:
            // A wide whole float such as 1e20 is described as "integer `100000000000000000000`",
            // not as a float.
            if (const auto wide = wide_integer_text(value)) return "integer `" + *wide + "`";
            return "floating point `" + shortest_float_text(value.get<double>()) + "`";
        case Json::value_t::string: return "string " + quoted(value.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        case Json::value_t::discarded: break;
    }
    // A discarded value also reads as "null".
    return "null";
}

// Chooses a layout from point, the count of digits before the decimal point. 100.0 gives digits
// "1" with point 3, written "100.0". 1.5 gives "1.5". 0.001 gives point -2, written "0.001". 1e-6
// gives point -5 and 1e17 gives point 18; both leave these ranges and are written "1e-6" and
// "1e17".
std::string shortest_float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    const ShortestDigits shortest = shortest_digits(value);
    std::string out = shortest.negative ? "-" : "";
    const std::string& digits = shortest.digits;
    const int point = shortest.point;
    const int length = static_cast<int>(digits.size());
    // Whole values of up to 16 integer digits get a ".0", so they still read as floats.
    if (point >= length && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        // The exponent is point - 1, so 1.5e20, with digits "15" and point 21, is written
        // "1.5e20".
        out += std::to_string(point - 1);
    }
    return out;
}

}  // namespace reelkeeper
