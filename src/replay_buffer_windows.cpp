#include "replay_buffer_windows.h"

#include "folders.h"
#include "output_files.h"
#include "paths.h"
#include "replay_handler.h"
#include "segment_manifest.h"

#include <dirent.h>
#include <sys/stat.h>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace reelkeeper {

std::uint64_t max_segments_for(std::uint32_t buffer_seconds) {
    const std::uint32_t count = buffer_seconds / static_cast<std::uint32_t>(SEGMENT_SECONDS) + 2;
    return count;
}

std::uint64_t clean_segment_folder(SegmentList& list, const std::string& segment_dir) {
    auto locked = list.lock();
    const std::set<std::string> recorded = recorded_segments(segment_dir);
    // The kit lists, and so exports hold, segments under the folder's resolved path.
    char resolved[PATH_MAX];
    const std::string held_dir = ::realpath(segment_dir.c_str(), resolved) ? resolved : segment_dir;
    std::set<std::string> still_there;
    for (const auto& name : recorded) {
        const std::string path = join_path(segment_dir, name);
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) continue;
        // What stands there now is not the plain file the buffer wrote: not ours to touch.
        if (!S_ISREG(info.st_mode)) continue;
        const bool held = locked.held(path) || locked.held(join_path(held_dir, name));
        if (held || (::unlink(path.c_str()) != 0 && errno != ENOENT)) still_there.insert(name);
    }
    if (still_there != recorded) record_segments(segment_dir, still_there);

    // Names still taken, whoever's files they are, are not written again.
    std::uint64_t highest_left = 0;
    if (DIR* listing = ::opendir(segment_dir.c_str())) {
        while (const dirent* entry = ::readdir(listing))
            if (const auto number = segment_number_in(entry->d_name)) highest_left = std::max(highest_left, *number);
        ::closedir(listing);
    }
    return highest_left;
}

std::expected<void, std::string> start_replay_buffer(ReplayBufferState& state,
                                                     std::optional<std::uint64_t> monitor_index,
                                                     std::optional<std::uint32_t> bitrate_kbps,
                                                     std::uint32_t buffer_seconds, const std::string& segment_dir) {
    std::lock_guard slot(state.mutex);
    // A capture that ended by itself (its monitor went away, its encoder failed) no longer runs.
    if (state.capture && !capture_has_ended(*state.capture))
        return std::unexpected(std::string("Replay-Buffer läuft bereits."));

    auto monitor = choose_monitor(monitor_index);
    if (!monitor) return std::unexpected(monitor.error().text());
    auto width = capture::monitor_width(*monitor);
    if (!width) return std::unexpected(width.error().text());
    auto height = capture::monitor_height(*monitor);
    if (!height) return std::unexpected(height.error().text());

    if (auto refused = refuse_folder(segment_dir, NO_SEGMENT_DIR_TEXT, RELATIVE_SEGMENT_DIR_TEXT); !refused.empty())
        return std::unexpected(std::move(refused));
    if (auto made = create_dir_all(segment_dir); !made) return std::unexpected(std::move(made.error()));

    // Until here an ended capture's segments stayed saveable; the new run replaces them.
    if (state.capture) {
        (void)stop_capture(*state.capture);
        state.capture.reset();
    }
    state.segments->lock().discard_all();
    // Files an export still reads stay, and so do their names: the new run numbers after them.
    const std::uint64_t highest_left = clean_segment_folder(*state.segments, segment_dir);
    state.cut_requested->store(false);

    ReplayParams params{
        .segment_dir = segment_dir,
        .segments = state.segments,
        .cut_requested = state.cut_requested,
        .segment_seconds = SEGMENT_SECONDS,
        .max_segments = max_segments_for(buffer_seconds),
        .buffer_seconds = buffer_seconds,
        .segment_number_base = highest_left,
        .video_width = *width,
        .video_height = *height,
        .bitrate = bitrate_bps(bitrate_kbps),
    };
    auto running = capture::start_capture<ReplayHandler>(make_capture_settings(*monitor, std::move(params)));
    if (!running) return std::unexpected(running.error().text());
    state.capture = std::move(*running);
    state.segment_dir = segment_dir;
    return {};
}

std::expected<void, std::string> stop_replay_buffer(ReplayBufferState& state) {
    std::optional<RunningCapture> running;
    std::string segment_dir;
    {
        std::lock_guard slot(state.mutex);
        running = std::move(state.capture);
        state.capture.reset();
        segment_dir = state.segment_dir;
    }
    if (!running) return std::unexpected(std::string("Replay-Buffer läuft nicht."));

    auto stopped = stop_capture(*running);
    // The last reference to the handler goes here: it finishes and lists the open segment.
    running.reset();

    // Cleaned up also after an encoder error, which the answer still reports.
    state.segments->lock().discard_all();
    (void)clean_segment_folder(*state.segments, segment_dir);
    if (!stopped) return std::unexpected(std::move(stopped.error()));
    return {};
}

bool replay_buffer_active(ReplayBufferState& state) {
    std::lock_guard slot(state.mutex);
    return state.capture && !capture_has_ended(*state.capture);
}

}  // namespace reelkeeper
