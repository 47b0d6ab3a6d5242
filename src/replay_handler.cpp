#include "replay_handler.h"

#include "capture_setup.h"
#include "paths.h"
#include "segment_manifest.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace reelkeeper {

namespace {

// Lists a complete segment and prunes the oldest ones while more than `max_segments` are listed
// and the rest still cover `keep`: short segments that saves cut never shrink the footage kept.
// Runs on the transcode thread.
capture::FileFinished list_segment(std::shared_ptr<SegmentList> segments, std::uint64_t max_segments,
                                   std::chrono::seconds keep) {
    return [segments = std::move(segments), max_segments, keep](const std::string& path) {
        auto list = segments->lock();
        list.paths().push_back(path);
        // A segment of unknown length counts as a whole one, so pruning never stalls on it.
        const auto length_of = [&list](const std::string& listed) -> capture::Clock::duration {
            const auto found = list.lengths().find(listed.substr(listed.rfind('/') + 1));
            return found == list.lengths().end() ? std::chrono::seconds(SEGMENT_SECONDS) : found->second;
        };
        capture::Clock::duration covered{};
        for (const auto& listed : list.paths()) covered += length_of(listed);
        while (list.paths().size() > max_segments) {
            const auto oldest_length = length_of(list.paths().front());
            if (covered - oldest_length < keep) break;
            covered -= oldest_length;
            std::string path_out = std::move(list.paths().front());
            list.paths().pop_front();
            list.discard(path_out);
        }
    };
}

// The record is made before the file, so a kill in between leaves nothing of ours unrecorded; a
// name that turned out taken is someone else's file.
void forget_unwritten(SegmentList& list, const std::string& path, const capture::Error& open_error) {
    if (open_error.root().kind != capture::ErrorKind::name_taken) return;
    const auto locked = list.lock();
    note_segment_removed(path);
}

}  // namespace

ReplayHandler::ReplayHandler(ReplayParams params)
    : segment_dir_(std::move(params.segment_dir)),
      segments_(std::move(params.segments)),
      cut_requested_(std::move(params.cut_requested)),
      segment_seconds_(params.segment_seconds),
      max_segments_(params.max_segments),
      // A segment's margin, as the count keeps two extra: each join of a clip costs it part of a
      // frame, and a clip of many short segments must still hold what was asked.
      keep_(std::chrono::seconds(params.buffer_seconds) + std::chrono::seconds(params.segment_seconds)),
      video_width_(params.video_width),
      video_height_(params.video_height),
      bitrate_(params.bitrate),
      segment_start_(capture::monotonic_now()),
      segment_number_(params.segment_number_base) {}

std::expected<std::unique_ptr<ReplayHandler>, capture::Error> ReplayHandler::create_handler(ReplayParams params) {
    auto handler = std::make_unique<ReplayHandler>(std::move(params));
    // Numbers go on after what an earlier run left for a running export.
    handler->segment_number_ += 1;
    const std::string first_path = handler->segment_path(handler->segment_number_);
    {
        const auto locked = handler->segments_->lock();
        note_segment_written(first_path);
    }
    auto encoder = capture::open_encoder(
        first_path, make_encoder_settings(handler->video_width_, handler->video_height_, handler->bitrate_),
        list_segment(handler->segments_, handler->max_segments_, handler->keep_));
    if (!encoder) {
        forget_unwritten(*handler->segments_, first_path, encoder.error());
        return std::unexpected(std::move(encoder.error()));
    }
    handler->encoder_.emplace(std::move(*encoder));
    handler->segment_start_ = capture::monotonic_now();
    return handler;
}

ReplayHandler::~ReplayHandler() { (void)finish_encoder(); }

std::string ReplayHandler::segment_path(std::uint64_t number) const {
    return join_path(segment_dir_, segment_file_name(number));
}

void ReplayHandler::note_rotation(capture::Clock::time_point next_first_frame, const std::string& next_path) {
    auto list = segments_->lock();
    list.lengths()[segment_file_name(segment_number_)] = next_first_frame - first_frame_.value_or(next_first_frame);
    note_segment_written(next_path);
}

std::expected<void, capture::Error> ReplayHandler::finish_encoder() {
    if (!encoder_) return {};
    {
        auto list = segments_->lock();
        const auto now = capture::monotonic_now();
        list.lengths()[segment_file_name(segment_number_)] = now - std::min(now, first_frame_.value_or(now));
    }
    capture::Encoder encoder = std::move(*encoder_);
    encoder_.reset();
    return capture::finish_encoder(std::move(encoder));
}

std::expected<void, capture::Error> ReplayHandler::handle_frame(const capture::CapturedFrame& frame) {
    if (!encoder_) return {};  // finished when the monitor went away
    const auto now = capture::monotonic_now();
    const std::uint64_t elapsed_seconds =
        now > segment_start_
            ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - segment_start_).count())
            : 0;
    const bool cut = cut_requested_->exchange(false);
    if (elapsed_seconds < segment_seconds_ && !cut) {
        if (!first_frame_) first_frame_ = frame.capture_time();
        return capture::encode_frame(*encoder_, frame);
    }

    // This frame is the first of the next segment.
    const std::string next_path = segment_path(segment_number_ + 1);
    note_rotation(frame.capture_time(), next_path);
    ++segment_number_;
    if (auto encoded = capture::encode_frame_into_new_file(*encoder_, frame, next_path); !encoded) {
        forget_unwritten(*segments_, next_path, encoded.error());
        // A frame that failed takes no cut request.
        if (cut) cut_requested_->store(true);
        return encoded;
    }
    segment_start_ = now;
    first_frame_ = frame.capture_time();
    return {};
}

std::expected<void, capture::Error> ReplayHandler::handle_capture_closed() { return finish_encoder(); }

}  // namespace reelkeeper
