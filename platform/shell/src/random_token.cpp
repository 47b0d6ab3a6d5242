/*
 * Produces a 48-character lowercase hexadecimal token from 24 bytes drawn with getrandom, writing
 * the high nibble of each byte first.
 */
#include "detail/random_token.h"

#include <sys/random.h>

namespace shell::detail {

std::string random_token() {
    unsigned char bytes[24];
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked for, or -1, so the loop keeps asking until all
    // 24 are filled.
    while (filled < sizeof bytes) {
        const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got > 0) filled += static_cast<std::size_t>(got);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token.push_back(digits[b >> 4]);
        token.push_back(digits[b & 15]);
    }
    return token;
}

}  // namespace shell::detail
