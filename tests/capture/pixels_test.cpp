// Picture fitting (encoder size mismatch) and cursor blending.
#include "src/picture.h"
#include "x11/cursor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace capture {
namespace {

struct Picture {
    std::vector<std::uint32_t> pixels;  // BGRX words, little endian
    FramePixels view;
};

Picture make_picture(std::uint32_t width, std::uint32_t height) {
    Picture p;
    p.pixels.resize(std::size_t{width} * height);
    for (std::uint32_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = 0xFF000000U | (i + 1);
    p.view.width = width;
    p.view.height = height;
    p.view.stride = width * 4;
    p.view.data = reinterpret_cast<const std::uint8_t*>(p.pixels.data());
    return p;
}

std::uint32_t at(const FramePixels& picture, std::uint32_t x, std::uint32_t y) {
    std::uint32_t word = 0;
    std::memcpy(&word, picture.data + std::size_t{y} * picture.stride + x * 4, 4);
    return word;
}

TEST(FitPicture, SmallerIsPaddedWithOpaqueBlackAtRightAndBottom) {
    const auto source = make_picture(2, 2);
    const auto fitted = fit_picture(source.view, {3, 3});
    EXPECT_EQ(std::tie(fitted.width, fitted.height, fitted.stride), std::make_tuple(3U, 3U, 12U));
    EXPECT_EQ(at(fitted, 0, 0), 0xFF000001U);
    EXPECT_EQ(at(fitted, 1, 1), 0xFF000004U);
    for (auto [x, y] : {std::pair{2U, 0U}, std::pair{2U, 1U}, std::pair{0U, 2U}, std::pair{2U, 2U}})
        EXPECT_EQ(at(fitted, x, y), 0xFF000000U) << x << "," << y;
}

TEST(FitPicture, LargerIsCutToTheTopLeft) {
    const auto source = make_picture(4, 3);
    const auto fitted = fit_picture(source.view, {2, 2});
    EXPECT_EQ(at(fitted, 0, 0), 0xFF000001U);
    EXPECT_EQ(at(fitted, 1, 0), 0xFF000002U);
    EXPECT_EQ(at(fitted, 0, 1), 0xFF000005U);
    EXPECT_EQ(at(fitted, 1, 1), 0xFF000006U);
}

TEST(DrawCursor, BlendsPremultipliedAndClipsAtTheEdges) {
    std::vector<std::uint8_t> picture(3 * 2 * 4, 100);
    // 2x2 cursor hanging over the top-left corner: only its bottom-right pixel lands.
    const std::uint32_t cursor[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x80400000};
    x11::draw_cursor(picture.data(), 3, 2, 12, {-1, -1, 2, 2, cursor});
    EXPECT_EQ(picture[0], 50);        // blue: half of what was there
    EXPECT_EQ(picture[2], 0x40 + 50);  // red: its own plus half
    EXPECT_EQ(picture[4], 100);  // untouched neighbour
}

}  // namespace
}  // namespace capture
