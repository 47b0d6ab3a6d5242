#include "replay_buffer_windows.h"

#include <utility>

namespace reelkeeper {

std::string segment_file_name(std::uint64_t number) {
    std::string digits = std::to_string(number);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return "seg_" + digits + ".mp4";
}

namespace {

// Lists a complete segment and prunes the oldest beyond the bound; runs on the transcode thread.
capture::FileFinished list_segment(std::shared_ptr<SegmentList> segments, std::uint64_t max_segments) {
    return [segments = std::move(segments), max_segments](const std::string& path) {
        std::lock_guard lock(segments->mutex);
        segments->paths.push_back(path);
        while (segments->paths.size() > max_segments) {
            std::string oldest = std::move(segments->paths.front());
            segments->paths.pop_front();
            discard_segment_locked(*segments, oldest);
        }
    };
}

}  // namespace

ReplayHandler::ReplayHandler(ReplayParams params)
    : segment_dir_(std::move(params.segment_dir)),
      segments_(std::move(params.segments)),
      cut_requested_(std::move(params.cut_requested)),
      segment_seconds_(params.segment_seconds),
      max_segments_(params.max_segments),
      video_width_(params.video_width),
      video_height_(params.video_height),
      bitrate_(params.bitrate),
      segment_start_(capture::monotonic_now()),
      segment_number_(params.segment_number_base) {}

std::expected<std::unique_ptr<ReplayHandler>, std::string> ReplayHandler::create_handler(ReplayParams params) {
    auto handler = std::make_unique<ReplayHandler>(std::move(params));
    // Numbers go on after what an earlier run left for a running export.
    handler->segment_number_ += 1;
    auto encoder = capture::open_encoder(handler->segment_path(handler->segment_number_),
                                         make_encoder_settings(handler->video_width_, handler->video_height_,
                                                               handler->bitrate_),
                                         list_segment(handler->segments_, handler->max_segments_));
    if (!encoder) return std::unexpected(std::move(encoder.error()));
    handler->encoder_.emplace(std::move(*encoder));
    handler->segment_start_ = capture::monotonic_now();
    return handler;
}

ReplayHandler::~ReplayHandler() { (void)finish_encoder(); }

std::string ReplayHandler::segment_path(std::uint64_t number) const {
    return join_path(segment_dir_, segment_file_name(number));
}

std::expected<void, std::string> ReplayHandler::finish_encoder() {
    if (!encoder_) return {};
    capture::Encoder encoder = std::move(*encoder_);
    encoder_.reset();
    return capture::finish_encoder(std::move(encoder));
}

std::expected<void, std::string> ReplayHandler::handle_frame(const capture::CapturedFrame& frame) {
    if (!encoder_) return {};  // finished when the monitor went away
    const auto now = capture::monotonic_now();
    const std::uint64_t elapsed_seconds =
        now > segment_start_
            ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - segment_start_).count())
            : 0;
    const bool cut = cut_requested_->exchange(false);
    if (elapsed_seconds < segment_seconds_ && !cut) return capture::encode_frame(*encoder_, frame);

    // This frame is the first of the next segment.
    ++segment_number_;
    if (auto encoded = capture::encode_frame_into_new_file(*encoder_, frame, segment_path(segment_number_)); !encoded) {
        // A frame that failed takes no cut request.
        if (cut) cut_requested_->store(true);
        return encoded;
    }
    segment_start_ = now;
    return {};
}

std::expected<void, std::string> ReplayHandler::handle_capture_closed() { return finish_encoder(); }

}  // namespace reelkeeper
