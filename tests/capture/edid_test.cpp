/*
 * Tests edid_monitor_name against hand-built 128-byte blocks. A helper writes the header, a
 * detailed timing in the first descriptor slot, a serial-number text descriptor at byte 72 and,
 * optionally, a name descriptor at byte 90. A table of cases checks a normal name, a 13-character
 * name with no terminator, an empty name, a missing name descriptor, a block without the header
 * and a block cut short. A second test checks that trailing padding is dropped and that a byte
 * outside ASCII is shown as a question mark.
 */
#include "x11/edid.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace capture::x11 {
namespace {

// A base block with a serial number descriptor first and the name descriptor second.
std::vector<std::uint8_t> edid_with_name(const char* name, bool with_name_descriptor = true) {
    std::vector<std::uint8_t> edid(128, 0);
    const std::array<std::uint8_t, 8> header{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(header.begin(), header.end(), edid.begin());
    edid[54] = 0x01;  // a detailed timing: pixel clock not zero
    edid[55] = 0x1D;
    // The tag goes at offset + 3 and the text at offset + 5, with at most 13 bytes. A shorter text
    // is ended by a newline and padded with spaces. For "Panel" at offset 90, bytes 95 to 99 hold
    // the text, 100 the newline and 101 to 107 spaces.
    auto put_text = [&](std::size_t offset, std::uint8_t tag, const char* text) {
        edid[offset + 3] = tag;
        std::size_t i = 0;
        for (; text[i] != '\0' && i < 13; ++i) edid[offset + 5 + i] = static_cast<std::uint8_t>(text[i]);
        if (i < 13) edid[offset + 5 + i++] = 0x0A;
        for (; i < 13; ++i) edid[offset + 5 + i] = 0x20;
    };
    put_text(72, 0xFF, "SERIAL123");
    if (with_name_descriptor) put_text(90, 0xFC, name);
    return edid;
}

// Cuts the block to the given size, leaving less than the 128-byte base block.
std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> edid, std::size_t size) {
    edid.resize(size);
    return edid;
}

TEST(EdidMonitorName, ReadsTheNameDescriptor) {
    const struct {
        std::vector<std::uint8_t> edid;
        std::optional<std::string> name;
    } cases[] = {
        {edid_with_name("DELL U2720Q"), "DELL U2720Q"},
        {edid_with_name("ABCDEFGHIJKLM"), "ABCDEFGHIJKLM"},  // 13 characters, no terminator
        {edid_with_name(""), ""},
        {edid_with_name("X", false), std::nullopt},
        {std::vector<std::uint8_t>(128, 0), std::nullopt},  // no header
        {truncated(edid_with_name("short"), 100), std::nullopt},
    };
    // The failure message shows the expected name, or "(none)" when no name should be found.
    for (const auto& c : cases) EXPECT_EQ(edid_monitor_name(c.edid), c.name) << (c.name ? *c.name : "(none)");
}

TEST(EdidMonitorName, TrailingSpacesGoAndOddBytesAreMasked) {
    auto edid = edid_with_name("Panel");
    // Index 100 is the newline after the five letters of "Panel", so the text ends in spaces only.
    edid[90 + 5 + 5] = 0x20;  // replaces the terminator: padding only
    // Index 96 is the second letter; this byte is outside ASCII and is expected back as '?'.
    edid[90 + 5 + 1] = 0xE9;
    EXPECT_EQ(edid_monitor_name(edid), "P?nel");
}

}  // namespace
}  // namespace capture::x11
