/*
 * Test helpers that turn text into bytes and compress bytes into a Brotli stream, used to build
 * page tables whose entries tests can decode.
 */
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <brotli/encode.h>

namespace reelkeeper::test {

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

inline std::vector<std::uint8_t> brotli_stream(const std::vector<std::uint8_t>& input) {
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
    std::vector<std::uint8_t> output(size);
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(), input.data(), &size,
                          output.data());
    // BrotliEncoderCompress sets size to the bytes actually written, so the buffer shrinks to the
    // stream.
    output.resize(size);
    return output;
}

}  // namespace reelkeeper::test
