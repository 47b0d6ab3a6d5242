#include "replay_buffer_windows.h"

#include "output_files.h"

#include <algorithm>
#include <charconv>
#include <dirent.h>
#include <sys/stat.h>

namespace reelkeeper {
namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// With the list's lock held: empties the list, deleting each file once no export reads it.
void discard_listed_locked(SegmentList& list) {
    while (!list.paths.empty()) {
        std::string path = std::move(list.paths.front());
        list.paths.pop_front();
        discard_segment_locked(list, path);
    }
}

std::set<std::string> held_paths(SegmentList& list) {
    std::lock_guard lock(list.mutex);
    std::set<std::string> held;
    for (const auto& [path, holders] : list.held) held.insert(path);
    return held;
}

}  // namespace

std::uint64_t max_segments_for(std::uint32_t buffer_seconds) {
    const std::uint32_t count = buffer_seconds / static_cast<std::uint32_t>(SEGMENT_SECONDS) + 2;
    return count;
}

std::optional<std::uint64_t> segment_number_in(std::string_view file_name) {
    if (!file_name.starts_with("seg_") || !file_name.ends_with(".mp4")) return std::nullopt;
    const std::string_view digits = file_name.substr(4, file_name.size() - 8);
    if (digits.size() < 6 || !all_digits(digits)) return std::nullopt;
    std::uint64_t number = 0;
    if (std::from_chars(digits.data(), digits.data() + digits.size(), number).ec != std::errc()) return std::nullopt;
    return number;
}

bool is_concat_list_name(std::string_view file_name) {
    constexpr std::string_view prefix = "concat_", suffix = ".txt";
    if (file_name.size() <= prefix.size() + suffix.size()) return false;
    return file_name.starts_with(prefix) && file_name.ends_with(suffix) &&
           all_digits(file_name.substr(prefix.size(), file_name.size() - prefix.size() - suffix.size()));
}

std::uint64_t clean_segment_folder(const std::string& segment_dir, const std::set<std::string>& keep) {
    DIR* listing = ::opendir(segment_dir.c_str());
    if (listing == nullptr) return 0;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
    ::closedir(listing);

    std::uint64_t highest_left = 0;
    for (const auto& name : names) {
        const auto number = segment_number_in(name);
        if (!number && !is_concat_list_name(name)) continue;
        const std::string path = join_path(segment_dir, name);
        struct stat info {};
        const bool plain = ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
        if (plain && !keep.contains(path)) {
            delete_file_quietly(path);
            if (!name_taken(path)) continue;
        }
        if (number) highest_left = std::max(highest_left, *number);
    }
    return highest_left;
}

std::expected<void, std::string> start_replay_buffer(ReplayBufferState& state, std::optional<std::uint64_t> monitor_index,
                                                     std::optional<std::uint32_t> bitrate_kbps,
                                                     std::uint32_t buffer_seconds, const std::string& segment_dir) {
    std::lock_guard slot(state.mutex);
    // A capture that ended by itself (its monitor went away, its encoder failed) no longer runs.
    if (state.capture && !capture_has_ended(*state.capture))
        return std::unexpected(std::string("Replay-Buffer läuft bereits."));

    auto monitor = choose_monitor(monitor_index);
    if (!monitor) return std::unexpected(std::move(monitor.error()));
    auto width = capture::monitor_width(*monitor);
    if (!width) return std::unexpected(std::move(width.error()));
    auto height = capture::monitor_height(*monitor);
    if (!height) return std::unexpected(std::move(height.error()));

    if (auto refused = refuse_folder(segment_dir, NO_SEGMENT_DIR_TEXT, RELATIVE_SEGMENT_DIR_TEXT); !refused.empty())
        return std::unexpected(std::move(refused));
    if (auto made = create_dir_all(segment_dir); !made) return std::unexpected(std::move(made.error()));

    // Until here an ended capture's segments stayed saveable; the new run replaces them.
    if (state.capture) {
        (void)stop_capture(*state.capture);
        state.capture.reset();
    }
    {
        std::lock_guard list(state.segments->mutex);
        discard_listed_locked(*state.segments);
    }
    // Files an export still reads stay, and so do their names: the new run numbers after them.
    const std::uint64_t highest_left = clean_segment_folder(segment_dir, held_paths(*state.segments));
    state.cut_requested->store(false);

    ReplayParams params{
        .segment_dir = segment_dir,
        .segments = state.segments,
        .cut_requested = state.cut_requested,
        .segment_seconds = SEGMENT_SECONDS,
        .max_segments = max_segments_for(buffer_seconds),
        .segment_number_base = highest_left,
        .video_width = *width,
        .video_height = *height,
        .bitrate = bitrate_bps(bitrate_kbps),
    };
    auto running = capture::start_capture<ReplayHandler>(make_capture_settings(*monitor, std::move(params)));
    if (!running) return std::unexpected(std::move(running.error()));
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
    {
        std::lock_guard list(state.segments->mutex);
        discard_listed_locked(*state.segments);
    }
    (void)clean_segment_folder(segment_dir, held_paths(*state.segments));
    if (!stopped) return std::unexpected(std::move(stopped.error()));
    return {};
}

}  // namespace reelkeeper
