#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/base64.h"
#include "shell/invoke.h"

namespace shell::detail {

// The page's side of the bridge sends each call as one JSON text: {"cmd": name, "payload": value}
// or, for raw bytes, {"cmd": name, "bytes": base64}, with the secret of the page's load under
// "secret". Answers go back as {"value": json} or {"error": text}, which the page turns into a
// resolved or rejected promise, or, for raw bytes, as "bytes:" and the name under which the page
// fetches them from the local origin (see answer_bytes.h); the page resolves with them as an
// ArrayBuffer.
struct CallMessage {
    std::string command;
    InvokePayload payload;
    std::string secret;  // empty when the message carries none
};

std::expected<CallMessage, std::string> parse_call_message(std::string_view text);

std::string encode_answer_value(const Json& value);
std::string encode_answer_error(std::string_view error);
std::string encode_answer_bytes(Bytes bytes);

using shell::decode_base64;

}  // namespace shell::detail
