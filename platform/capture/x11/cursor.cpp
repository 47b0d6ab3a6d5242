/*
 * Alpha-blends a premultiplied ARGB cursor image onto a BGRX picture, walking only the rows and
 * columns where the two overlap; fully transparent cursor pixels leave the picture untouched.
 */
#include "cursor.h"

#include <algorithm>

namespace capture::x11 {

void draw_cursor(std::uint8_t* picture, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                 const CursorImage& cursor) {
    // Worked in 64 bits so left plus width cannot overflow; with left -5 and width 32, picture
    // columns 0 to 26 are drawn from source columns 5 to 31.
    const std::int64_t x0 = std::max<std::int64_t>(0, cursor.left);
    const std::int64_t y0 = std::max<std::int64_t>(0, cursor.top);
    const std::int64_t x1 = std::min<std::int64_t>(width, std::int64_t{cursor.left} + cursor.width);
    const std::int64_t y1 = std::min<std::int64_t>(height, std::int64_t{cursor.top} + cursor.height);
    for (std::int64_t y = y0; y < y1; ++y) {
        const std::uint32_t* src = cursor.argb + (y - cursor.top) * cursor.width;
        std::uint8_t* row = picture + y * stride;
        for (std::int64_t x = x0; x < x1; ++x) {
            const std::uint32_t p = src[x - cursor.left];
            const std::uint32_t alpha = p >> 24;
            if (alpha == 0) continue;
            std::uint8_t* dst = row + x * 4;
            const std::uint32_t keep = 255 - alpha;
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t s = (p >> (8 * c)) & 0xFF;
                // Premultiplied source plus the rounded share of the picture left by alpha, capped
                // at 255.
                dst[c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, s + (dst[c] * keep + 127) / 255));
            }
        }
    }
}

}  // namespace capture::x11
