/*
 * Pulls the monitor name out of an EDID base block by scanning its display descriptors for the
 * name tag and turning the text into printable ASCII.
 */
#include "edid.h"

#include <algorithm>
#include <array>

namespace capture::x11 {

std::optional<std::string> edid_monitor_name(std::span<const std::uint8_t> edid) {
    constexpr std::array<std::uint8_t, 8> header{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    if (edid.size() < 128 || !std::equal(header.begin(), header.end(), edid.begin())) return std::nullopt;
    // Four 18-byte descriptors; a display descriptor starts with a zero pixel clock.
    for (std::size_t offset = 54; offset + 18 <= 126; offset += 18) {
        // Descriptors start at offsets 54, 72, 90 and 108, and the first name descriptor wins.
        const auto descriptor = edid.subspan(offset, 18);
        if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[2] != 0 || descriptor[3] != 0xFC) continue;
        std::string name;
        // Text runs from byte 5 until byte 0x0A or the descriptor's end; unprintable bytes become
        // '?' and trailing spaces are trimmed.
        for (std::size_t i = 5; i < 18 && descriptor[i] != 0x0A; ++i) {
            const auto c = descriptor[i];
            name += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
        }
        while (!name.empty() && name.back() == ' ') name.pop_back();
        return name;
    }
    return std::nullopt;
}

}  // namespace capture::x11
