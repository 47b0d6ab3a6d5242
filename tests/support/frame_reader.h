#pragma once

#include "frame_pattern.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace reelkeeper::test {

// What a video file holds of the pattern, decoded frame by frame with libavcodec.
struct ReadBack {
    std::vector<std::optional<std::uint32_t>> numbers;  // per decoded frame, in presentation order
    std::vector<bool> keyframes;                        // per decoded frame: a keyframe
    // When asked, of every n-th readable frame: the luma PSNR, and the PSNR of the picture as shown
    // (decoded, turned back into RGB by its colour matrix) against the drawn one. Encoders that
    // share their bits differently between luma and chroma compare fairly only by the second.
    std::vector<double> psnr;
    std::vector<double> rgb_psnr;
    double duration_seconds = 0;  // from the first frame's start to the last one's end
    std::string error;            // the first decoder or demuxer error, if any
};

ReadBack read_back(const std::string& path, const FramePattern& pattern, int psnr_every = 0);

// Drawn frames against those in a file, from the first number it holds to the last.
struct FrameCounts {
    std::size_t frames = 0;      // decoded
    std::size_t unreadable = 0;  // no number in them
    std::size_t distinct = 0;
    std::size_t repeated = 0;     // the same number as the frame before
    std::size_t lost = 0;         // numbers between the first and the last that are missing
    std::size_t largest_gap = 0;  // most numbers missing in a row
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

FrameCounts count_frames(const std::vector<std::optional<std::uint32_t>>& numbers);

// Of the `count` numbers that follow on from the first one in the file (that one included), how
// many the file holds: what survived the start of a recording.
std::size_t kept_of_first(const std::vector<std::optional<std::uint32_t>>& numbers, std::uint32_t count);

// The numbers of all readable frames of several files, in order; and the numbers lost between
// the last frame of each file and the first of the next.
std::vector<std::optional<std::uint32_t>> concatenated(const std::vector<ReadBack>& files);
std::vector<long> lost_at_joins(const std::vector<ReadBack>& files);

double mean(const std::vector<double>& values);

}  // namespace reelkeeper::test
