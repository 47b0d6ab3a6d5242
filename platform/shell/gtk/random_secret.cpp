/*
 * Produces hex secrets from the system random generator and compares two texts without stopping at
 * the first difference.
 */
#include "random_secret.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "shell/fatal.h"

namespace shell::gtk {

std::string random_secret(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        // An interrupted call is retried; a short read only advances filled, so the loop ends once
        // every byte is set.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fatal("the system gives no random bytes");
        filled += static_cast<std::size_t>(got);
    }
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes) {
        // High nibble first: byte 0xa7 gives "a7", so 32 bytes give 64 digits.
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace shell::gtk
