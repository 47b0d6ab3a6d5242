/*
 * A FramePattern builds its wide test-card texture and its noise band once, in the constructor.
 * draw then copies a window of each for a frame number and stamps that number's squares last, at
 * the top left, so neither texture nor noise covers them. read_number reverses the stamping from a
 * luma plane. draw_luma renders a frame through draw into a reused scratch buffer and converts it
 * to limited-range luma.
 */
#include "frame_pattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace reelkeeper::test {
namespace {

constexpr int scroll_per_frame = 6;

// Scrambles the bits of its input so that neighbouring inputs give unrelated outputs. Being a pure
// function, it makes the noise and its per-frame offset repeat exactly for the same number.
std::uint32_t mix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Fixed-point weights over 256, with +128 for rounding and 16<<8 for the limited-range floor of
// 16. The weights sum to 220, so white gives (220*255+128+4096)>>8 = 235 and black gives 16; the
// same holds for luma_601.
std::uint8_t luma_709(const std::uint8_t* bgrx) {
    return static_cast<std::uint8_t>((47 * bgrx[2] + 157 * bgrx[1] + 16 * bgrx[0] + 128 + (16 << 8)) >> 8);
}

std::uint8_t luma_601(const std::uint8_t* bgrx) {
    return static_cast<std::uint8_t>((66 * bgrx[2] + 129 * bgrx[1] + 25 * bgrx[0] + 128 + (16 << 8)) >> 8);
}

}  // namespace

// square_ is width/64 rounded down to a multiple of 8, at least 8: width 1920 gives 30, then 24;
// width 640 gives 10, then 8.
FramePattern::FramePattern(int width, int height)
    : width_(width), height_(height), square_(std::max(8, width / 64 / 8 * 8)), texture_width_(width * 2) {
    texture_.resize(std::size_t(texture_width_) * height * 4);
    // Colour bars, gradients and fine detail, like a broadcast test card, repeating once across.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < texture_width_; ++x) {
            std::uint8_t* p = texture_.data() + (std::size_t(y) * texture_width_ + x) * 4;
            // Columns repeat every width pixels. The texture's right half therefore equals its
            // left, and draw can copy width_ pixels from any offset below width_ without wrapping.
            const int u = x % width;
            const int bar = u * 8 / width;
            // A checkerboard of 4-pixel cells fills the bottom quarter as fine detail.
            const bool fine = ((u / 4 + y / 4) % 2) == 0 && y > height * 3 / 4;
            p[0] = static_cast<std::uint8_t>(fine ? 255 : ((bar & 1) ? 220 : 20) + (y * 35 / height));
            p[1] = static_cast<std::uint8_t>(fine ? 255 : ((bar & 2) ? 220 : 20) + ((u * 7) % 30));
            p[2] = static_cast<std::uint8_t>(fine ? 0
                                                  : ((bar & 4) ? 220 : 20) + static_cast<int>(30 * std::sin(u * 0.05)));
            p[3] = 255;
        }
    // The noise band sits at the picture's centre and is a quarter wide and an eighth high. Its
    // buffer is twice as wide for the same no-wrap reason as the texture.
    noise_x_ = width / 2;
    noise_y_ = height / 2;
    noise_width_ = width / 4;
    noise_height_ = height / 8;
    noise_.resize(std::size_t(noise_width_) * 2 * noise_height_ * 4);
    for (std::size_t i = 0; i < noise_.size(); i += 4) {
        const std::uint32_t r = mix(static_cast<std::uint32_t>(i));
        noise_[i] = static_cast<std::uint8_t>(r);
        noise_[i + 1] = static_cast<std::uint8_t>(r >> 8);
        noise_[i + 2] = static_cast<std::uint8_t>(r >> 16);
        noise_[i + 3] = 255;
    }
}

void FramePattern::draw(std::uint32_t number, std::uint8_t* out, int stride) const {
    // The product is taken in 64 bits so large numbers do not overflow. For example, width 640 and
    // number 200 give 1200 % 640 = 560.
    const int offset = static_cast<int>((std::uint64_t(number) * scroll_per_frame) % std::uint64_t(width_));
    for (int y = 0; y < height_; ++y)
        std::memcpy(out + std::size_t(y) * stride, texture_.data() + (std::size_t(y) * texture_width_ + offset) * 4,
                    std::size_t(width_) * 4);
    const int noise_offset = static_cast<int>(mix(number) % std::uint32_t(noise_width_));
    for (int y = 0; y < noise_height_; ++y)
        std::memcpy(out + std::size_t(noise_y_ + y) * stride + std::size_t(noise_x_) * 4,
                    noise_.data() + (std::size_t(y) * noise_width_ * 2 + noise_offset) * 4,
                    std::size_t(noise_width_) * 4);
    // Bit i takes the i-th square from the left. The top row is white for a one and the bottom row
    // is its inverse, so the picture must be at least 20 squares wide and 2 squares high.
    for (int bit = 0; bit < frame_number_bits; ++bit) {
        const bool one = ((number >> bit) & 1U) != 0;
        for (int row = 0; row < 2; ++row) {
            const std::uint8_t level = (one != (row == 1)) ? 255 : 0;
            for (int y = row * square_; y < (row + 1) * square_; ++y)
                std::memset(out + std::size_t(y) * stride + std::size_t(bit) * square_ * 4, level,
                            std::size_t(square_) * 4);
        }
    }
}

// Samples the centre of each square, away from edges blurred by compression. If both rows of a bit
// read the same, as in a flat or damaged picture, there is no number.
std::optional<std::uint32_t> FramePattern::read_number(const std::uint8_t* luma, int stride) const {
    std::uint32_t number = 0;
    const int half = square_ / 2;
    for (int bit = 0; bit < frame_number_bits; ++bit) {
        const int x = bit * square_ + half;
        // The threshold of 128 lies midway between limited-range black (16) and white (235).
        const bool one = luma[std::size_t(half) * stride + x] >= 128;
        const bool complement = luma[std::size_t(square_ + half) * stride + x] >= 128;
        if (one == complement) return std::nullopt;
        if (one) number |= 1U << bit;
    }
    return number;
}

void FramePattern::draw_luma(std::uint32_t number, bool bt709, std::vector<std::uint8_t>& out) const {
    // The scratch buffer keeps its size between calls, so rendering many frames allocates only
    // once.
    scratch_.resize(std::size_t(width_) * height_ * 4);
    draw(number, scratch_.data(), width_ * 4);
    out.resize(std::size_t(width_) * height_);
    const auto luma = bt709 ? luma_709 : luma_601;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = luma(scratch_.data() + i * 4);
}

}  // namespace reelkeeper::test
