/*
 * Compresses a byte buffer into one Brotli stream in memory, with the output buffer sized from the
 * encoder's worst-case bound.
 */
#include "brotli_compress.h"

#include <brotli/encode.h>

namespace reelkeeper::tools {

std::optional<std::vector<std::uint8_t>> brotli_compress(std::span<const std::uint8_t> input) {
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
    if (size == 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> output(size);
    // size goes in as the buffer's capacity and comes back as the number of bytes written, which
    // the resize then keeps.
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                              input.data(), &size, output.data()) != BROTLI_TRUE) {
        return std::nullopt;
    }
    output.resize(size);
    return output;
}

}  // namespace reelkeeper::tools
