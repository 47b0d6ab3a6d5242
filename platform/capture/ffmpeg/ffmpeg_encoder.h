#pragma once

#include "capture/backend.h"

#include <expected>
#include <memory>
#include <string>

namespace capture::ffmpeg {

// H.264 through libx264 into an MP4 file, pictures converted with libswscale.
//
// Options, for live screen content: preset "veryfast"; no B-frames and no rate-control
// lookahead, so every frame handed over is written without waiting for later ones and a finish
// never waits on a queue of held-back frames; a keyframe every two seconds at the nominal rate,
// and the first frame of every file is one (a fresh encoder starts with an IDR picture); the
// headers (SPS/PPS) depend only on the settings, so files opened with the same settings can be
// joined by stream copy. Colours are BT.709, limited range, as players expect of HD video. An odd
// width or height is encoded one pixel larger, since 4:2:0 pictures have even sizes.
std::expected<std::unique_ptr<EncoderSink>, std::string> open_encoder_sink(const std::string& path,
                                                                           const EncoderSettings& settings);

}  // namespace capture::ffmpeg
