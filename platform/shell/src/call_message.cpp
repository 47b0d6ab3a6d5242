/*
 * Parses a page's JSON call message into a command name, an optional secret and a payload. Answers
 * are encoded as JSON objects holding a value or an error, or as a bytes: reference to data held
 * in the answer store.
 */
#include "detail/call_message.h"

#include "detail/answer_bytes.h"

namespace shell::detail {

std::expected<CallMessage, std::string> parse_call_message(std::string_view text) {
    // Parses without exceptions, so a parse failure shows up as a discarded value.
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return std::unexpected("malformed call message");
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return std::unexpected("call message without a command name");
    CallMessage call{cmd->get<std::string>(), Json::object(), {}};
    if (auto secret = message.find("secret"); secret != message.end() && secret->is_string())
        call.secret = secret->get<std::string>();
    // A bytes field takes precedence over payload and must be base64 text; without either field,
    // the payload stays an empty object.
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
    // Invalid UTF-8 is replaced instead of throwing while dumping.
    return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string encode_answer_bytes(Bytes bytes) { return "bytes:" + answer_bytes().put(std::move(bytes)); }

std::string encode_answer_error(std::string_view error) {
    Json answer = Json::object();
    answer["error"] = error;
    return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace shell::detail
