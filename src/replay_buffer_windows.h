#pragma once

// The replay buffer's state and its start and stop.

#include "capture_setup.h"
#include "export_queue.h"
#include "segment_list.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace reelkeeper {

// bufferSeconds / 5 + 2 in 32-bit arithmetic, widened.
std::uint64_t max_segments_for(std::uint32_t buffer_seconds);

struct ReplayBufferState {
    std::shared_ptr<SegmentList> segments = std::make_shared<SegmentList>();
    std::shared_ptr<std::atomic<bool>> cut_requested = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex;  // the capture slot
    std::optional<RunningCapture> capture;
    std::string segment_dir;  // of the capture in the slot, under the slot's lock
    ExportQueue exports;
};

std::expected<void, std::string> start_replay_buffer(ReplayBufferState& state,
                                                     std::optional<std::uint64_t> monitor_index,
                                                     std::optional<std::uint32_t> bitrate_kbps,
                                                     std::uint32_t buffer_seconds, const std::string& segment_dir);
std::expected<void, std::string> stop_replay_buffer(ReplayBufferState& state);
// False also for a buffer that ended by itself; its segments stay saveable until a stop or start.
bool replay_buffer_active(ReplayBufferState& state);

inline constexpr const char* NO_SEGMENT_DIR_TEXT = "Kein Ordner für den Replay-Buffer angegeben.";
inline constexpr const char* RELATIVE_SEGMENT_DIR_TEXT =
    "Der Ordner für den Replay-Buffer muss ein absoluter Pfad sein: ";

// Deletes the segment files the buffer recorded as written into the folder, plain files only,
// except those an export still holds; every failure is ignored and nothing else is touched.
// Answers the highest segment number a file in the folder still carries (0 for none).
std::uint64_t clean_segment_folder(SegmentList& list, const std::string& segment_dir);

}  // namespace reelkeeper
