/*
 * Hashes content with OpenSSL's SHA-256 and formats the digest in Base64 as a quoted source
 * expression.
 */
#include "script_hash.h"

#include <array>

#include <openssl/evp.h>

namespace reelkeeper::tools {

std::optional<std::string> sha256_source_expression(std::span<const std::uint8_t> content) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_size = 0;
    if (EVP_Digest(content.data(), content.size(), digest.data(), &digest_size, EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    // Base64 of n bytes takes 4 * ceil(n / 3) characters plus the terminator EVP writes.
    std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> base64{};
    // EVP_EncodeBlock returns the length without the terminator; a 32-byte SHA-256 digest gives 4
    // * 11 = 44 characters, the last one '='.
    const int length = EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(digest_size));
    if (length <= 0) {
        return std::nullopt;
    }
    return "'sha256-" + std::string(reinterpret_cast<const char*>(base64.data()), static_cast<std::size_t>(length)) +
           "'";
}

}  // namespace reelkeeper::tools
