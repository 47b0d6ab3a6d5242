#pragma once

#include <cstdint>

namespace capture::ffmpeg {

struct I420Planes {
    std::uint8_t* y;
    std::uint8_t* u;
    std::uint8_t* v;
    int y_stride;
    int u_stride;
    int v_stride;
};

// BT.709, limited range; chroma of each 2x2 block from its average colour. Width and height
// must be even. `blue_first` is the byte order B, G, R, X; otherwise R, G, B, A.
void rgb_to_i420(const std::uint8_t* source, int source_stride, int width, int height, bool blue_first,
                 const I420Planes& out);

}  // namespace capture::ffmpeg
