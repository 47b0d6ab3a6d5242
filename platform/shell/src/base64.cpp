/*
 * Converts between bytes and standard base64 text using the +/ alphabet and = padding. Decoding
 * looks up each character in a 256-entry table built at compile time and accepts only whole quads
 * with padding at the end. Encoding writes four characters per three bytes and pads the tail.
 */
#include "shell/base64.h"

#include <array>

namespace shell {
namespace {

constexpr int invalid = -1;
constexpr int padding = -2;

// Every byte maps to invalid unless it is an alphabet character, which maps to its 6-bit value, or
// '=', which maps to padding.
constexpr std::array<int, 256> make_base64_table() {
    std::array<int, 256> table{};
    for (auto& entry : table) entry = invalid;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    table[static_cast<unsigned char>('=')] = padding;
    return table;
}

constexpr auto base64_table = make_base64_table();

}  // namespace

std::expected<Bytes, std::string> decode_base64(std::string_view text) {
    // Unpadded input is refused: "QQ" fails, while "QQ==" decodes to the single byte 0x41.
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
        // Four 6-bit values fill 24 bits, with each '=' counted as zero; two pads keep one byte
        // and one pad keeps two.
        const unsigned quad = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                              (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
        out.push_back(static_cast<std::uint8_t>(quad >> 16));
        if (pads < 2) out.push_back(static_cast<std::uint8_t>((quad >> 8) & 0xff));
        if (pads < 1) out.push_back(static_cast<std::uint8_t>(quad & 0xff));
    }
    return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned triple = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
        out += alphabet[triple >> 18];
        out += alphabet[(triple >> 12) & 63];
        out += alphabet[(triple >> 6) & 63];
        out += alphabet[triple & 63];
    }
    // One leftover byte gives two characters and "==", and two leftover bytes give three
    // characters and "=". For example, 0x41 encodes as "QQ==".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const unsigned triple = (unsigned{bytes[i]} << 16) | (rest == 2 ? unsigned{bytes[i + 1]} << 8 : 0u);
        out += alphabet[triple >> 18];
        out += alphabet[(triple >> 12) & 63];
        out += rest == 2 ? alphabet[(triple >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string encode_base64(std::string_view bytes) {
    // Views the characters as bytes without copying.
    return encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace shell
