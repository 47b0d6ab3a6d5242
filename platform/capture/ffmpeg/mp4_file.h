#pragma once

#include "capture/output_file.h"
#include "progressive_layout.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct AVCodecParameters;
struct AVFormatContext;
struct AVIOContext;
struct AVStream;

namespace capture::ffmpeg {

// One fragmented MP4 file with one H.264 stream, written through the file's own descriptor.
//
// Fragmented while it is written, a fragment per keyframe: everything up to the last keyframe is
// on disk and readable when the program dies. A finished file is an ordinary progressive one
// with its whole duration and sample index, at the front unless it outgrew the room kept there.
// The time stamps of a file start at zero whatever the encoder's clock, so files of one encoder
// join by stream copy.
class Mp4File {
public:
    // `headers`: the stream's parameter sets (Annex B), identical for every file of one encoder.
    static std::expected<std::unique_ptr<Mp4File>, Error> open(OutputFile file, int width, int height,
                                                               int frames_per_second,
                                                               std::span<const std::uint8_t> headers);
    ~Mp4File();
    Mp4File(const Mp4File&) = delete;
    Mp4File& operator=(const Mp4File&) = delete;

    // One access unit (Annex B) at `pts` in 1/90000 s of the encoder's clock, lasting `duration`.
    std::expected<void, Error> write(std::span<const std::uint8_t> data, std::int64_t pts, std::int64_t duration,
                                     bool keyframe);
    // Writes what is buffered, without ending the file.
    std::expected<void, Error> flush();
    // Writes the last fragment, makes the file progressive and closes it. The last sample lasts
    // until `end_pts` (as for write) where that is later than its own end.
    std::expected<void, Error> finish(std::int64_t end_pts);
    const std::string& path() const { return file_.path(); }

private:
    explicit Mp4File(OutputFile file) : file_(std::move(file)) {}
    std::expected<void, Error> start(int width, int height, int frames_per_second,
                                     std::span<const std::uint8_t> headers);
    std::expected<void, Error> keep_room_for_header();
    void release();

    OutputFile file_;
    AVFormatContext* format_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVStream* stream_ = nullptr;
    bool header_written_ = false;
    std::int64_t first_pts_ = -1;
    std::int64_t last_dts_ = 0;
    std::vector<WrittenSample> samples_;
    int write_error_ = 0;  // errno of the first failed write
};

}  // namespace capture::ffmpeg
