#include "replay_buffer_windows.h"

#include <filesystem>
#include <system_error>

namespace reelkeeper {

std::uint64_t max_segments_for(std::uint32_t buffer_seconds) {
    const std::uint32_t count = buffer_seconds / static_cast<std::uint32_t>(SEGMENT_SECONDS) + 2;
    return count;
}

void clean_segment_folder(const std::string& segment_dir) {
    std::error_code error;
    std::filesystem::directory_iterator entries(segment_dir, error);
    if (error) return;
    for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) return;
        delete_file_quietly(entries->path().string());
    }
}

std::expected<void, std::string> start_replay_buffer(ReplayBufferState& state, std::optional<std::uint64_t> monitor_index,
                                                     std::optional<std::uint32_t> bitrate_kbps,
                                                     std::uint32_t buffer_seconds, const std::string& segment_dir) {
    std::lock_guard slot(state.mutex);
    if (state.capture) return std::unexpected(std::string("Replay-Buffer läuft bereits."));

    auto monitor = choose_monitor(monitor_index);
    if (!monitor) return std::unexpected(std::move(monitor.error()));
    auto width = capture::monitor_width(*monitor);
    if (!width) return std::unexpected(std::move(width.error()));
    auto height = capture::monitor_height(*monitor);
    if (!height) return std::unexpected(std::move(height.error()));

    // Segments beside the program's working folder would escape the folder the buffer owns.
    if (segment_dir.empty()) return std::unexpected(std::string("Kein Ordner für den Replay-Buffer angegeben."));
    if (auto made = create_dir_all(segment_dir); !made) return std::unexpected(std::move(made.error()));
    clean_segment_folder(segment_dir);
    {
        std::lock_guard list(state.segments->mutex);
        state.segments->paths.clear();
        // Waiting deletions named files of the previous run; the new run reuses those names.
        state.segments->delete_when_released.clear();
    }
    state.cut_requested->store(false);

    ReplayParams params{
        .segment_dir = segment_dir,
        .segments = state.segments,
        .cut_requested = state.cut_requested,
        .segment_seconds = SEGMENT_SECONDS,
        .max_segments = max_segments_for(buffer_seconds),
        .video_width = *width,
        .video_height = *height,
        .bitrate = bitrate_bps(bitrate_kbps),
    };
    auto running = capture::start_capture<ReplayHandler>(make_capture_settings(*monitor, std::move(params)));
    if (!running) return std::unexpected(std::move(running.error()));
    state.capture = std::move(*running);
    return {};
}

std::expected<void, std::string> stop_replay_buffer(ReplayBufferState& state) {
    std::optional<RunningCapture> running;
    {
        std::lock_guard slot(state.mutex);
        running = std::move(state.capture);
        state.capture.reset();
    }
    if (!running) return std::unexpected(std::string("Replay-Buffer läuft nicht."));

    auto stopped = stop_capture(*running);
    // The last reference to the handler goes here: it finishes and lists the open segment.
    running.reset();
    if (!stopped) return std::unexpected(std::move(stopped.error()));

    std::lock_guard list(state.segments->mutex);
    while (!state.segments->paths.empty()) {
        std::string path = std::move(state.segments->paths.front());
        state.segments->paths.pop_front();
        discard_segment_locked(*state.segments, path);
    }
    return {};
}

}  // namespace reelkeeper
