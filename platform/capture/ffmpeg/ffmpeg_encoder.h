#pragma once

#include "capture/backend.h"

#include <expected>
#include <memory>
#include <string>

namespace capture::ffmpeg {

// H.264 through libx264 into MP4 files (libavformat; fragmented while written, progressive once
// finished, see Mp4File), one encoder for every file of a run, so all of them carry the same
// parameter sets and join by stream copy.
//
// Live screen content: no B-frames and no rate-control lookahead, so a picture is written
// without waiting for later ones; a keyframe at least every second of a changing screen (every
// 30 pictures of a still one, whose picture comes every half second), and every file starts with
// one. Colours are BT.709, limited range. An odd width or height is encoded one pixel larger
// (4:2:0 pictures have even sizes), the extra row or column repeating its neighbour.
//
// Keeping up: pictures are converted on the transcode thread and encoded on a thread of the
// sink's own, with room for a few converted pictures between them, so what a keyframe costs
// beyond a picture's time delays the pictures after it instead of dropping them. The preset
// follows the pixel rate (veryfast up to 1920x1080 at 60, superfast above), and while the
// encoder is busy for most of the time it has, its analysis steps down to the next faster
// preset (without touching the stream's headers) and back once it has time again.
std::expected<std::unique_ptr<EncoderSink>, Error> open_encoder_sink(OutputFile first_file,
                                                                     const EncoderSettings& settings,
                                                                     FileFinished finished);

}  // namespace capture::ffmpeg
