/*
 * Converts rows of 4-byte pixels into I420 planes: one luma value per pixel and one chroma pair
 * per 2x2 block, taken from the block's summed colour. One inlined template does the arithmetic,
 * with the byte offsets of red, green and blue as template arguments. Two wrappers fix those
 * offsets for B,G,R,X and R,G,B,A order, and each is built in CPU-specific variants chosen at load
 * time. rgb_to_i420 picks the wrapper by byte order.
 */
#include "rgb_to_i420.h"

namespace capture::ffmpeg {
namespace {

// Coefficients times 256: Y = 16 + (47 R + 157 G + 16 B) / 256,
// Cb = 128 + (-26 R - 86 G + 112 B) / 256, Cr = 128 + (112 R - 102 G - 10 B) / 256.
template <int R, int G, int B>
[[gnu::always_inline]] inline void convert(const std::uint8_t* source, int source_stride, int width, int height,
                                           const I420Planes& out) {
    // Each pass reads two source rows, so an odd height would read one row past the picture.
    for (int y = 0; y < height; y += 2) {
        const std::uint8_t* row0 = source + static_cast<long>(y) * source_stride;
        const std::uint8_t* row1 = row0 + source_stride;
        std::uint8_t* y0 = out.y + static_cast<long>(y) * out.y_stride;
        std::uint8_t* y1 = y0 + out.y_stride;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = row0 + x * 4;
            const std::uint8_t* q = row1 + x * 4;
            // The 128 rounds before the shift and 16 << 8 adds the luma offset; white gives (220 *
            // 255 + 128 + 4096) >> 8 = 235.
            y0[x] = static_cast<std::uint8_t>((47 * p[R] + 157 * p[G] + 16 * p[B] + 128 + (16 << 8)) >> 8);
            y1[x] = static_cast<std::uint8_t>((47 * q[R] + 157 * q[G] + 16 * q[B] + 128 + (16 << 8)) >> 8);
        }
        std::uint8_t* u = out.u + static_cast<long>(y / 2) * out.u_stride;
        std::uint8_t* v = out.v + static_cast<long>(y / 2) * out.v_stride;
        for (int x = 0; x < width / 2; ++x) {
            const std::uint8_t* p = row0 + x * 8;
            const std::uint8_t* q = row1 + x * 8;
            // Four pixels are summed (at most 1020), so the shift by 10 divides by 256 and by 4;
            // for grey each set of coefficients sums to 0, giving 128.
            const int r = p[R] + p[R + 4] + q[R] + q[R + 4];
            const int g = p[G] + p[G + 4] + q[G] + q[G + 4];
            const int b = p[B] + p[B + 4] + q[B] + q[B + 4];
            u[x] = static_cast<std::uint8_t>((-26 * r - 86 * g + 112 * b + 512 + (128 << 10)) >> 10);
            v[x] = static_cast<std::uint8_t>((112 * r - 102 * g - 10 * b + 512 + (128 << 10)) >> 10);
        }
    }
}

// Wider vector units where the processor has them.
[[gnu::target_clones("arch=x86-64-v4", "avx2", "default")]] void convert_bgrx(const std::uint8_t* source,
                                                                              int source_stride, int width, int height,
                                                                              const I420Planes& out) {
    // The template arguments are byte offsets: red is at 2 and blue at 0.
    convert<2, 1, 0>(source, source_stride, width, height, out);
}

[[gnu::target_clones("arch=x86-64-v4", "avx2", "default")]] void convert_rgba(const std::uint8_t* source,
                                                                              int source_stride, int width, int height,
                                                                              const I420Planes& out) {
    convert<0, 1, 2>(source, source_stride, width, height, out);
}

}  // namespace

void rgb_to_i420(const std::uint8_t* source, int source_stride, int width, int height, bool blue_first,
                 const I420Planes& out) {
    if (blue_first) convert_bgrx(source, source_stride, width, height, out);
    else convert_rgba(source, source_stride, width, height, out);
}

}  // namespace capture::ffmpeg
