#pragma once

#include "capture_windows.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <shell/app.h>

namespace reelkeeper {

inline constexpr std::uint64_t SEGMENT_SECONDS = 5;

// bufferSeconds / 5 + 2 in 32-bit arithmetic, widened.
std::uint64_t max_segments_for(std::uint32_t buffer_seconds);

// "seg_" + the number with at least six digits + ".mp4".
std::string segment_file_name(std::uint64_t number);

// Removes one segment file by its full path, never a folder, and drops it from its folder's
// record of what the buffer wrote; a failure leaves the file where it is, still recorded.
void delete_segment_file(const std::string& path);

// A save that has begun. A stop that empties the list meanwhile hands it the segments, held for
// it, instead of deleting them.
struct ExportClaim {
    std::optional<std::vector<std::string>> handed_over;
};

// The finished segments of the replay buffer, shared by the state and the running handler.
// Whoever changes the segment files or their folder's record holds `mutex`.
struct SegmentList {
    std::mutex mutex;
    std::deque<std::string> paths;  // full paths, oldest first
    // How long each segment runs, from its first frame to the first frame of the next one; by file
    // name, as the kit lists a segment under its folder's resolved path.
    std::map<std::string, capture::Clock::duration> lengths;
    std::set<ExportClaim*> claims;
    // Segments that running exports have copied (with the number of exports holding each), and
    // those of them that left the list meanwhile and are deleted once the last export lets go.
    std::map<std::string, std::size_t> held;
    std::set<std::string> delete_when_released;
};

// With the list's lock held: deletes a segment that left the list, or, while an export still
// reads it, once that export has ended.
void discard_segment_locked(SegmentList& list, const std::string& path);
// With the list's lock held: every path, oldest first, now held for the caller's export.
std::vector<std::string> hold_segments_locked(SegmentList& list);
// The export has ended: lets go of its copy and deletes what has left the list meanwhile.
void release_segments(SegmentList& list, const std::vector<std::string>& held_paths);

// Lets clip exports run one after another; a waiting export is suspended, not blocking a thread.
class ExportQueue {
public:
    class Turn {
    public:
        explicit Turn(ExportQueue* queue) : queue_(queue) {}
        Turn(Turn&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn() {
            if (queue_) queue_->pass_on();
        }

    private:
        ExportQueue* queue_;
    };

    // Resumes once every earlier export's turn has ended.
    asio::awaitable<Turn> wait_turn();

private:
    void pass_on();

    std::mutex mutex_;
    bool busy_ = false;
    std::deque<std::move_only_function<void()>> waiting_;
};

struct ReplayBufferState {
    std::shared_ptr<SegmentList> segments = std::make_shared<SegmentList>();
    std::shared_ptr<std::atomic<bool>> cut_requested = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex;  // the capture slot
    std::optional<RunningCapture> capture;
    std::string segment_dir;  // of the capture in the slot, under the slot's lock
    ExportQueue exports;
};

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

std::expected<void, std::string> start_replay_buffer(ReplayBufferState& state, std::optional<std::uint64_t> monitor_index,
                                                     std::optional<std::uint32_t> bitrate_kbps,
                                                     std::uint32_t buffer_seconds, const std::string& segment_dir);
std::expected<void, std::string> stop_replay_buffer(ReplayBufferState& state);
// False also for a buffer that ended by itself; its segments stay saveable until a stop or start.
bool replay_buffer_active(ReplayBufferState& state);

inline constexpr const char* NO_SEGMENT_DIR_TEXT = "Kein Ordner für den Replay-Buffer angegeben.";
inline constexpr const char* RELATIVE_SEGMENT_DIR_TEXT =
    "Der Ordner für den Replay-Buffer muss ein absoluter Pfad sein: ";

// The number of a segment file name ("seg_" + at least six digits + ".mp4"), else nothing.
std::optional<std::uint64_t> segment_number_in(std::string_view file_name);

// Deletes the segment files the buffer recorded as written into the folder, plain files only,
// except those an export still holds; every failure is ignored and nothing else is touched.
// Answers the highest segment number a file in the folder still carries (0 for none).
std::uint64_t clean_segment_folder(SegmentList& list, const std::string& segment_dir);

// The replay buffer's handler: one encoder for the whole run writes a chain of segments of about
// five seconds, the newest ones listed. A rotation only marks the frame that starts the next
// segment; the encoder's transcode thread ends the old file and lists it, so the capture thread
// never waits for a file.
class ReplayHandler final : public capture::CaptureHandler {
public:
    using Params = ReplayParams;
    static std::expected<std::unique_ptr<ReplayHandler>, std::string> create_handler(ReplayParams params);

    explicit ReplayHandler(ReplayParams params);
    ~ReplayHandler() override;
    ReplayHandler(const ReplayHandler&) = delete;
    ReplayHandler& operator=(const ReplayHandler&) = delete;

    std::expected<void, std::string> handle_frame(const capture::CapturedFrame& frame) override;
    std::expected<void, std::string> handle_capture_closed() override;

private:
    std::string segment_path(std::uint64_t number) const;
    // Ends the encoder; its last segment is listed once complete.
    std::expected<void, std::string> finish_encoder();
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

struct ClipSaved {
    std::string output_path;
    friend bool operator==(const ClipSaved&, const ClipSaved&) = default;
};

nlohmann::json to_json(const ClipSaved& clip);  // {"output_path": ...}

inline constexpr const char* REPLAY_CLIP_SAVED_EVENT = "replay-clip-saved";

asio::awaitable<std::expected<ClipSaved, std::string>> save_replay_clip(shell::AppHandle& app, ReplayBufferState& state,
                                                                        std::string output_dir);

// What ffmpeg is told before every path, so that no path is taken for an address.
inline constexpr const char* FILE_PROTOCOL = "file:";

// One "file 'file:<path>'" line per segment, each single quote written as '\''.
std::vector<std::string> concat_lines(const std::vector<std::string>& segment_paths);
// The lines joined by line feeds (none after the last), written anew to `list_path`.
std::expected<void, std::string> write_concat_list(const std::string& list_path,
                                                   const std::vector<std::string>& segment_paths);

struct FfmpegRun {
    std::optional<std::int32_t> exit_code;
    std::optional<std::int32_t> signal;  // when a signal ended ffmpeg
    std::vector<std::uint8_t> output;
    std::vector<std::uint8_t> errors;

    bool success() const { return exit_code && *exit_code == 0; }
    // The error output as UTF-8 text, invalid sequences replaced.
    std::string error_text() const;
    // The last line of the error output that holds more than blanks; empty when there is none.
    std::string last_error_line() const;
    // How ffmpeg ended and its last error line, e.g. "ffmpeg endete mit Code 1: <line>".
    std::string failure_text() const;
};

// ffmpeg -hide_banner -nostdin -loglevel error -n -f concat -safe 0 -i file:<list> -c copy
// file:<clip>, through the sidecar runner. Fails only when the sidecar cannot be found or started.
asio::awaitable<std::expected<FfmpegRun, std::string>> run_ffmpeg_concat(shell::AppHandle& app, std::string list_path,
                                                                         std::string clip_path);

}  // namespace reelkeeper
