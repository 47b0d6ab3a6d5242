#pragma once

#include "capture/error.h"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace capture::ffmpeg {

// One access unit as it went into a fragmented file, in decoding order.
struct WrittenSample {
    std::uint32_t size = 0;
    std::uint32_t duration = 0;  // in the track's time scale, up to the next sample
    bool keyframe = false;
};

// Free space the writer leaves behind the first movie header, so that a finished file of
// ordinary length gets its full header at the front without moving any media data.
inline constexpr std::uint32_t front_header_room = 64 * 1024;

// Turns the complete fragmented MP4 file behind `fd` (one video track, one fragment after the
// other) into a progressive one in place: a full movie header with the track's whole duration
// and its sample tables takes the room at the front when it fits there, else goes to the end,
// and every fragment header becomes free space. The media data stays where it is, so the cost
// grows with the number of samples, not with the size of the file.
std::expected<void, Error> make_progressive(int fd, const std::vector<WrittenSample>& samples);

}  // namespace capture::ffmpeg
