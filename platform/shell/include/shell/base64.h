#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "shell/invoke.h"

namespace shell {

// Bytes cross the bridge as base64 text (standard alphabet, padded), never as lists of numbers.
std::expected<Bytes, std::string> decode_base64(std::string_view text);
std::string encode_base64(std::span<const std::uint8_t> bytes);
std::string encode_base64(std::string_view bytes);

}  // namespace shell
