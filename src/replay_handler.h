#pragma once

#include "segment_list.h"

#include <capture/capture.h>
#include <capture/encoder.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace reelkeeper {

struct ReplayParams {
    std::string segment_dir;
    std::shared_ptr<SegmentList> segments;
    std::shared_ptr<std::atomic<bool>> cut_requested;
    std::uint64_t segment_seconds = SEGMENT_SECONDS;
    std::uint64_t max_segments = 0;
    std::uint32_t buffer_seconds = 0;  // the footage pruning keeps at least
    // The numbering goes on after this: segment files an export still reads keep their names.
    std::uint64_t segment_number_base = 0;
    std::uint32_t video_width = 0;
    std::uint32_t video_height = 0;
    std::uint32_t bitrate = 0;
};

// The replay buffer's handler: one encoder for the whole run writes a chain of segments of about
// five seconds, the newest ones listed. A rotation only marks the frame that starts the next
// segment; the encoder's transcode thread ends the old file and lists it, so the capture thread
// never waits for a file.
class ReplayHandler final : public capture::CaptureHandler {
public:
    using Params = ReplayParams;
    static std::expected<std::unique_ptr<ReplayHandler>, capture::Error> create_handler(ReplayParams params);

    explicit ReplayHandler(ReplayParams params);
    ~ReplayHandler() override;
    ReplayHandler(const ReplayHandler&) = delete;
    ReplayHandler& operator=(const ReplayHandler&) = delete;

    std::expected<void, capture::Error> handle_frame(const capture::CapturedFrame& frame) override;
    std::expected<void, capture::Error> handle_capture_closed() override;

private:
    std::string segment_path(std::uint64_t number) const;
    // Ends the encoder; its last segment is listed once complete.
    std::expected<void, capture::Error> finish_encoder();
    // Notes how long the current segment ran until `next_first_frame`, and that the buffer wrote
    // `next_path`.
    void note_rotation(capture::Clock::time_point next_first_frame, const std::string& next_path);

    std::optional<capture::Encoder> encoder_;
    std::string segment_dir_;
    std::shared_ptr<SegmentList> segments_;
    std::shared_ptr<std::atomic<bool>> cut_requested_;
    std::uint64_t segment_seconds_;
    std::uint64_t max_segments_;
    std::chrono::seconds keep_;
    std::uint32_t video_width_;
    std::uint32_t video_height_;
    std::uint32_t bitrate_;
    capture::Clock::time_point segment_start_;
    std::optional<capture::Clock::time_point> first_frame_;  // capture time of the segment's first frame
    std::uint64_t segment_number_ = 0;
};

}  // namespace reelkeeper
