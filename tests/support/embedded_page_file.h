/*
 * Helpers for embedded-page tests: text is compressed into a single Brotli stream as the embedded
 * table holds it, and a file's bytes are read back for comparison.
 */
#pragma once

#include <brotli/encode.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <shell/fatal.h>

namespace reelkeeper::test {

// A page file as the embedded table holds it: one Brotli stream.
inline std::vector<std::uint8_t> brotli(const std::string& text) {
    // The buffer is Brotli's worst case for this input plus slack. On success, size is lowered to
    // the bytes written and the vector is trimmed to it.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                               reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()))
        shell::fatal("brotli failed");
    out.resize(size);
    return out;
}

inline std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace reelkeeper::test
