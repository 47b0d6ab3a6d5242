#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace reelkeeper::tools {

// "'sha256-" + standard Base64 of the SHA-256 digest of `content` + "'": the source expression
// by which a content security policy would allow this script.
std::optional<std::string> sha256_source_expression(std::span<const std::uint8_t> content);

}  // namespace reelkeeper::tools
