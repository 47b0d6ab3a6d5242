#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace reelkeeper::test {

// The moving picture of the capture tests and benchmarks: a test card scrolling 6 px a frame, a
// band of noise that changes completely every frame, and the frame's number drawn as two rows
// of large black and white squares (the bits, then their complement), which survive any
// reasonable compression. Every frame is a function of its number, so a reader can tell from a
// recorded file which frames it holds and compare them with what was drawn.
class FramePattern {
public:
    FramePattern(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }

    // Frame `number` in bytes B, G, R, X; `stride` bytes per row.
    void draw(std::uint32_t number, std::uint8_t* out, int stride) const;

    // The number in a decoded picture's luma plane (limited range), or nothing when the squares
    // do not read as a number.
    std::optional<std::uint32_t> read_number(const std::uint8_t* luma, int stride) const;

    // Frame `number` as limited-range luma by the BT.709 matrix (else BT.601, what a file without
    // colour tags gets), for the PSNR of a decoded frame.
    void draw_luma(std::uint32_t number, bool bt709, std::vector<std::uint8_t>& out) const;

private:
    int width_;
    int height_;
    int square_;  // edge of one bit's square
    int texture_width_;
    std::vector<std::uint8_t> texture_;  // twice as wide as the picture, BGRX
    std::vector<std::uint8_t> noise_;    // twice the noise band's width, BGRX
    int noise_x_, noise_y_, noise_width_, noise_height_;
    mutable std::vector<std::uint8_t> scratch_;
};

inline constexpr int frame_number_bits = 20;

}  // namespace reelkeeper::test
