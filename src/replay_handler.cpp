#include "replay_buffer_windows.h"

#include <utility>

namespace reelkeeper {

std::string segment_file_name(std::uint64_t number) {
    std::string digits = std::to_string(number);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return "seg_" + digits + ".mp4";
}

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
    if (auto started = handler->start_segment(); !started) return std::unexpected(std::move(started.error()));
    return handler;
}

ReplayHandler::~ReplayHandler() { (void)finish_segment(); }

std::string ReplayHandler::current_segment_path() const {
    return join_path(segment_dir_, segment_file_name(segment_number_));
}

std::expected<void, std::string> ReplayHandler::start_segment() {
    ++segment_number_;
    auto encoder = capture::open_encoder(current_segment_path(),
                                         make_encoder_settings(video_width_, video_height_, bitrate_));
    if (!encoder) return std::unexpected(std::move(encoder.error()));
    encoder_.emplace(std::move(*encoder));
    segment_start_ = capture::monotonic_now();
    return {};
}

std::expected<void, std::string> ReplayHandler::finish_segment() {
    if (!encoder_) return {};
    capture::Encoder encoder = std::move(*encoder_);
    encoder_.reset();
    const std::string path = current_segment_path();
    if (auto finished = capture::finish_encoder(std::move(encoder)); !finished) {
        return std::unexpected(std::move(finished.error()));
    }
    std::lock_guard lock(segments_->mutex);
    segments_->paths.push_back(path);
    while (segments_->paths.size() > max_segments_) {
        std::string oldest = std::move(segments_->paths.front());
        segments_->paths.pop_front();
        discard_segment_locked(*segments_, oldest);
    }
    return {};
}

std::expected<void, std::string> ReplayHandler::handle_frame(const capture::CapturedFrame& frame) {
    if (encoder_) {
        if (auto encoded = capture::encode_frame(*encoder_, frame); !encoded) {
            return std::unexpected(std::move(encoded.error()));
        }
    }
    const auto now = capture::monotonic_now();
    const std::uint64_t elapsed_seconds =
        now > segment_start_
            ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - segment_start_).count())
            : 0;
    const bool cut = cut_requested_->exchange(false);
    if (elapsed_seconds >= segment_seconds_ || cut) {
        if (auto finished = finish_segment(); !finished) return finished;
        if (auto started = start_segment(); !started) return started;
    }
    return {};
}

std::expected<void, std::string> ReplayHandler::handle_capture_closed() { return finish_segment(); }

}  // namespace reelkeeper
