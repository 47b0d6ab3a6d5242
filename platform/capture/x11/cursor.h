#pragma once

#include <cstdint>

namespace capture::x11 {

struct CursorImage {
    std::int32_t left = 0;  // top-left corner in the picture's coordinates
    std::int32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint32_t* argb = nullptr;  // premultiplied, row by row
};

// Blends the cursor over a BGRX picture, clipped to it.
void draw_cursor(std::uint8_t* picture, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                 const CursorImage& cursor);

}  // namespace capture::x11
