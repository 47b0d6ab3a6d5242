#include "detail/call_message.h"

#include "detail/answer_bytes.h"

#include <algorithm>
#include <array>

namespace shell::detail {
namespace {

constexpr int invalid = -1;
constexpr int padding = -2;

constexpr std::array<int, 256> make_base64_table() {
    std::array<int, 256> table{};
    for (auto& entry : table) entry = invalid;
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    table[static_cast<unsigned char>('=')] = padding;
    return table;
}

constexpr auto base64_table = make_base64_table();

}  // namespace

std::expected<Bytes, std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::unexpected("invalid base64 length");
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pads = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            v[k] = base64_table[static_cast<unsigned char>(text[i + k])];
            if (v[k] == invalid) return std::unexpected("invalid base64 character");
            if (v[k] == padding) {
                // Padding only at the end of the last quad, and only its last two places.
                if (i + 4 != text.size() || k < 2) return std::unexpected("invalid base64 padding");
                ++pads;
                v[k] = 0;
            } else if (pads > 0) {
                return std::unexpected("invalid base64 padding");
            }
        }
        const unsigned quad = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                              (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
        out.push_back(static_cast<std::uint8_t>(quad >> 16));
        if (pads < 2) out.push_back(static_cast<std::uint8_t>((quad >> 8) & 0xff));
        if (pads < 1) out.push_back(static_cast<std::uint8_t>(quad & 0xff));
    }
    return out;
}

std::expected<CallMessage, std::string> parse_call_message(std::string_view text) {
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return std::unexpected("malformed call message");
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return std::unexpected("call message without a command name");
    CallMessage call{cmd->get<std::string>(), Json::object()};
    if (auto bytes = message.find("bytes"); bytes != message.end()) {
        if (!bytes->is_string()) return std::unexpected("malformed bytes payload");
        auto decoded = decode_base64(bytes->get_ref<const std::string&>());
        if (!decoded) return std::unexpected(decoded.error());
        call.payload = std::move(*decoded);
    } else if (auto payload = message.find("payload"); payload != message.end()) {
        call.payload = std::move(*payload);
    }
    return call;
}

std::string encode_answer_value(const Json& value) {
    Json answer = Json::object();
    answer["value"] = value;
    return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string encode_answer_bytes(Bytes bytes) { return "bytes:" + answer_bytes().put(std::move(bytes)); }

std::string encode_answer_error(std::string_view error) {
    Json answer = Json::object();
    answer["error"] = error;
    return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace shell::detail
