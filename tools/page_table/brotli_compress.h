#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace reelkeeper::tools {

// The whole input as one Brotli stream at the highest quality; nothing when the encoder fails.
std::optional<std::vector<std::uint8_t>> brotli_compress(std::span<const std::uint8_t> input);

}  // namespace reelkeeper::tools
