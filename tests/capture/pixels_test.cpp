// Picture fitting (encoder size mismatch) and cursor blending.
#include "ffmpeg/rgb_to_i420.h"
#include "src/picture.h"
#include "x11/cursor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace capture {
namespace {

// Owns the pixel words and a view whose data points into them; a copy of a Picture would copy the
// vector to a new buffer yet leave view.data pointing at the old one.
struct Picture {
    std::vector<std::uint32_t> pixels;  // BGRX words, little endian
    FramePixels view;
};

Picture make_picture(std::uint32_t width, std::uint32_t height) {
    Picture p;
    p.pixels.resize(std::size_t{width} * height);
    // Each word is opaque and holds its index plus one in its low bits, so a read identifies its
    // source position, and no source pixel equals the 0xFF000000 used as padding; e.g. (1,1) of a
    // 2-wide picture is index 3 and reads 0xFF000004.
    for (std::uint32_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = 0xFF000000U | (i + 1);
    p.view.width = width;
    p.view.height = height;
    p.view.stride = width * 4;
    p.view.data = reinterpret_cast<const std::uint8_t*>(p.pixels.data());
    return p;
}

// Reads the 4-byte word at column x of row y, using the view's stride for the row; memcpy avoids
// assuming the byte pointer is aligned for a 32-bit read.
std::uint32_t at(const FramePixels& picture, std::uint32_t x, std::uint32_t y) {
    std::uint32_t word = 0;
    std::memcpy(&word, picture.data + std::size_t{y} * picture.stride + x * 4, 4);
    return word;
}

// A 3-wide fitted picture has a stride of 3 * 4 = 12 bytes; the source's four pixels keep their
// places and the five new cells read opaque black.
TEST(FitPicture, SmallerIsPaddedWithOpaqueBlackAtRightAndBottom) {
    const auto source = make_picture(2, 2);
    const auto fitted = fit_picture(source.view, {3, 3});
    EXPECT_EQ(std::tie(fitted.width, fitted.height, fitted.stride), std::make_tuple(3U, 3U, 12U));
    EXPECT_EQ(at(fitted, 0, 0), 0xFF000001U);
    EXPECT_EQ(at(fitted, 1, 1), 0xFF000004U);
    for (auto [x, y] : {std::pair{2U, 0U}, std::pair{2U, 1U}, std::pair{0U, 2U}, std::pair{2U, 2U}})
        EXPECT_EQ(at(fitted, x, y), 0xFF000000U) << x << "," << y;
}

// Source (0,1) is index 4 in a 4-wide picture, so it reads 0xFF000005; the fitted rows keep the
// source's row order rather than its stride.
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
    // The 3x2 picture has every byte 100 and a 12-byte stride; at (-1,-1) the cursor's first row
    // and column fall off the picture, leaving cursor[3] (alpha 0x80, red 0x40) on pixel (0,0).
    x11::draw_cursor(picture.data(), 3, 2, 12, {-1, -1, 2, 2, cursor});
    // Byte 0 is blue of pixel (0,0) in BGRX order; the cursor has no blue, so only the kept share
    // of the picture's 100 remains.
    EXPECT_EQ(picture[0], 50);         // blue: half of what was there
    EXPECT_EQ(picture[2], 0x40 + 50);  // red: its own plus half
    // Byte 4 is the blue of pixel (1,0), which the cursor does not cover.
    EXPECT_EQ(picture[4], 100);        // untouched neighbour
}

}  // namespace
}  // namespace capture

namespace capture::ffmpeg {
namespace {

// BT.709 limited range in floating point, chroma from the block's average colour.
struct Yuv {
    double y, u, v;
};
// The Y coefficients sum to 0.8588, so black gives 16 and white gives about 16 + 0.8588 * 255 =
// 235; the U and V coefficients each sum to zero, so any grey gives 128.
Yuv reference(double r, double g, double b) {
    return {16 + 0.1826 * r + 0.6142 * g + 0.0620 * b, 128 - 0.1006 * r - 0.3386 * g + 0.4392 * b,
            128 + 0.4392 * r - 0.3989 * g - 0.0403 * b};
}

TEST(RgbToI420, MatchesBt709LimitedRangeWithinOneStep) {
    constexpr int w = 8, h = 4;
    std::vector<std::uint8_t> bgrx(w * h * 4);
    std::uint32_t seed = 12345;
    // A fixed seed for this linear congruential step makes the pseudo-random bytes the same on
    // every run; each byte is taken from bits 16 and up of the state.
    for (std::size_t i = 0; i < bgrx.size(); ++i) {
        seed = seed * 1103515245U + 12345U;
        bgrx[i] = static_cast<std::uint8_t>(seed >> 16);
    }
    // Extremes: a black and a white block.
    for (int i : {0, 1, w, w + 1}) std::memset(&bgrx[static_cast<std::size_t>(i) * 4], 0, 4);
    // Pixels 0, 1, w and w + 1 form the 2x2 block under chroma sample 0, and 2, 3, w + 2, w + 3
    // the block under sample 1; all four bytes of each are set.
    for (int i : {2, 3, w + 2, w + 3}) std::memset(&bgrx[static_cast<std::size_t>(i) * 4], 255, 4);
    // Chroma planes are a quarter of the luma size, 4x2 samples each here, with row strides of w /
    // 2.
    std::vector<std::uint8_t> y(w * h), u(w * h / 4), v(w * h / 4);
    rgb_to_i420(bgrx.data(), w * 4, w, h, true, {y.data(), u.data(), v.data(), w, w / 2, w / 2});

    // Channel c indexes within a BGRX pixel: 0 is blue, 1 green, 2 red.
    auto px = [&](int x, int yy, int c) { return double(bgrx[static_cast<std::size_t>(yy * w + x) * 4 + c]); };
    for (int yy = 0; yy < h; ++yy)
        for (int x = 0; x < w; ++x)
            EXPECT_NEAR(y[yy * w + x], reference(px(x, yy, 2), px(x, yy, 1), px(x, yy, 0)).y, 1.0) << x << "," << yy;
    for (int by = 0; by < h / 2; ++by)
        for (int bx = 0; bx < w / 2; ++bx) {
            double r = 0, g = 0, b = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    // Dividing each of the four samples by 4 sums to the block's average.
                    r += px(bx * 2 + dx, by * 2 + dy, 2) / 4;
                    g += px(bx * 2 + dx, by * 2 + dy, 1) / 4;
                    b += px(bx * 2 + dx, by * 2 + dy, 0) / 4;
                }
            const auto expected = reference(r, g, b);
            EXPECT_NEAR(u[by * w / 2 + bx], expected.u, 1.0) << bx << "," << by;
            EXPECT_NEAR(v[by * w / 2 + bx], expected.v, 1.0) << bx << "," << by;
        }
    // The black block must give exact limited-range black: luma 16 and neutral chroma.
    EXPECT_EQ((std::array<int, 3>{y[0], u[0], v[0]}), (std::array<int, 3>{16, 128, 128}));
    // y[2] is pixel (2,0) inside the white block and u[1], v[1] its chroma sample, which must give
    // 235 and neutral chroma.
    EXPECT_EQ((std::array<int, 3>{y[2], u[1], v[1]}), (std::array<int, 3>{235, 128, 128}));
}

}  // namespace
}  // namespace capture::ffmpeg
