/*
 * Lists the monitors and runs the manual recording. start_recording, stop_recording and
 * recording_active share a RecordingState, whose mutex guards the capture slot and its file path.
 * Start fills the slot under the lock. Stop empties the slot under the lock and then stops the
 * capture outside it. RecorderHandler holds one encoder, opened from RecorderParams by
 * create_handler, feeds it frames, and finishes it when the capture closes or the handler is
 * destroyed.
 */
#include "capture_windows.h"

#include "folders.h"
#include "fs_errors.h"
#include "output_files.h"

#include <cerrno>

namespace reelkeeper {

nlohmann::ordered_json serialize_monitor_info(const MonitorInfo& info) {
    nlohmann::ordered_json json;
    json["index"] = info.index;
    json["name"] = info.name;
    json["width"] = info.width;
    json["height"] = info.height;
    json["is_primary"] = info.is_primary;
    return json;
}

std::expected<MonitorInfo, std::string> describe_monitor(capture::Monitor monitor, std::uint64_t index,
                                                         const std::optional<std::string>& primary_device_name) {
    // A monitor whose device name cannot be read compares as the empty string against the
    // primary's name.
    const auto device_name = capture::monitor_device_name(monitor);
    const std::string device = device_name ? *device_name : std::string();
    auto friendly = capture::monitor_friendly_name(monitor);
    const auto width = capture::monitor_width(monitor);
    if (!width) return std::unexpected(width.error().text());
    const auto height = capture::monitor_height(monitor);
    if (!height) return std::unexpected(height.error().text());

    MonitorInfo info;
    info.index = index;
    // Without a friendly name the monitor is named by its 1-based number, so index 0 becomes
    // "Monitor 1".
    info.name = friendly ? std::move(*friendly) : "Monitor " + std::to_string(index + 1);
    info.width = *width;
    info.height = *height;
    // Marks the monitor as primary only when its device name equals the name found for the
    // primary.
    info.is_primary = primary_device_name.has_value() && *primary_device_name == device;
    return info;
}

std::expected<std::vector<MonitorInfo>, std::string> list_monitors() {
    std::optional<std::string> primary_device_name;
    // If the primary or its name cannot be found, no monitor in the list is marked primary, and
    // the listing does not fail.
    if (const auto primary = capture::find_primary_monitor())
        if (auto name = capture::monitor_device_name(*primary)) primary_device_name = std::move(*name);

    const auto monitors = capture::enumerate_monitors();
    if (!monitors) return std::unexpected(monitors.error().text());
    std::vector<MonitorInfo> list;
    for (std::uint64_t i = 0; i < monitors->size(); ++i) {
        auto info = describe_monitor((*monitors)[i], i, primary_device_name);
        // A single monitor whose size cannot be read fails the whole list.
        if (!info) return std::unexpected(std::move(info.error()));
        list.push_back(std::move(*info));
    }
    return list;
}

std::expected<std::string, std::string> start_recording(RecordingState& state,
                                                        std::optional<std::uint64_t> monitor_index,
                                                        std::optional<std::uint32_t> bitrate_kbps,
                                                        const std::string& output_dir) {
    // The lock is held for the whole start, so two concurrent starts cannot both fill the slot.
    std::lock_guard lock(state.mutex);
    if (state.capture) return std::unexpected("Es läuft bereits eine Aufnahme.");

    const auto monitor = choose_monitor(monitor_index);
    if (!monitor) return std::unexpected(monitor.error().text());
    const auto width = capture::monitor_width(*monitor);
    if (!width) return std::unexpected(width.error().text());
    const auto height = capture::monitor_height(*monitor);
    if (!height) return std::unexpected(height.error().text());
    // Every check that can refuse the request runs before the folder is created, so a refused
    // request leaves no folder behind.
    if (auto refused = refuse_folder(output_dir, NO_OUTPUT_DIR_TEXT, RELATIVE_OUTPUT_DIR_TEXT); !refused.empty())
        return std::unexpected(std::move(refused));
    if (auto created = create_dir_all(output_dir); !created) return std::unexpected(created.error());
    const auto seconds = unix_seconds_now();
    if (!seconds) return std::unexpected(seconds.error());

    // The encoder creates the file exclusively: a name taken before or meanwhile gets a suffix.
    const std::string stem = "MarrowFin-Clip_" + std::to_string(*seconds);
    // Keeps "no start was attempted" apart from "a start failed". Only the first of these is
    // reported as a name collision.
    std::optional<std::expected<RunningCapture, capture::Error>> running;  // none while every name was taken
    std::string output_path;
    // Tries numbered names 1 through MAX_NAME_ATTEMPTS. Names already on disk are skipped. A start
    // that fails because the encoder found the name taken moves on to the next number. Success, or
    // any other error, ends the loop.
    for (std::uint32_t attempt = 1; attempt <= MAX_NAME_ATTEMPTS; ++attempt) {
        output_path = join_path(output_dir, numbered_file_name(stem, attempt));
        if (name_taken(output_path)) continue;
        RecorderParams params{output_path, *width, *height, bitrate_bps(bitrate_kbps)};
        running = capture::start_capture<RecorderHandler>(make_capture_settings(*monitor, std::move(params)));
        if (*running || !encoder_found_name_taken(running->error())) break;
    }
    if (!running) return std::unexpected(fs_error_text(EEXIST));
    if (!*running) return std::unexpected(running->error().text());
    state.capture = std::move(**running);
    state.output_path = output_path;
    return output_path;
}

// The slot and path are taken under the lock, but the slow stop and join run outside it. Meanwhile
// recording_active answers false and a new start_recording can begin.
std::expected<void, std::string> stop_recording(RecordingState& state) {
    std::optional<RunningCapture> running;
    std::string output_path;
    {
        std::lock_guard lock(state.mutex);
        running = std::move(state.capture);
        state.capture.reset();
        output_path = std::move(state.output_path);
    }
    if (!running) return std::unexpected("Keine laufende Aufnahme.");
    auto stopped = stop_capture(*running);
    // Releasing the last reference to the handler finishes the file before the answer.
    running.reset();
    if (!stopped) return stopped;
    // The folder may have been deleted or emptied while the encoder wrote into its open file.
    if (!plain_file_exists(output_path)) return std::unexpected(RECORDING_GONE_TEXT + output_path);
    return {};
}

// A capture that ended by itself stays in the slot until stop_recording, but it is reported as
// inactive.
bool recording_active(RecordingState& state) {
    std::lock_guard lock(state.mutex);
    return state.capture && !capture_has_ended(*state.capture);
}

std::expected<std::unique_ptr<RecorderHandler>, capture::Error> RecorderHandler::create_handler(RecorderParams params) {
    auto encoder = capture::open_encoder(
        params.output_file, make_encoder_settings(params.video_width, params.video_height, params.bitrate));
    if (!encoder) return std::unexpected(std::move(encoder.error()));
    return std::make_unique<RecorderHandler>(std::move(*encoder));
}

RecorderHandler::~RecorderHandler() {
    // This covers captures that never reached handle_capture_closed. The finish result is
    // discarded because a destructor cannot report it.
    if (encoder_) (void)capture::finish_encoder(std::move(*encoder_));
}

std::expected<void, capture::Error> RecorderHandler::handle_frame(const capture::CapturedFrame& frame) {
    // After the encoder has been finished, later frames are dropped silently.
    if (!encoder_) return {};
    return capture::encode_frame(*encoder_, frame);
}

std::expected<void, capture::Error> RecorderHandler::handle_capture_closed() {
    // Moves the encoder out and empties the member, so the encoder is finished at most once:
    // either here or in the destructor.
    std::optional<capture::Encoder> encoder = std::move(encoder_);
    encoder_.reset();
    if (!encoder) return {};
    return capture::finish_encoder(std::move(*encoder));
}

}  // namespace reelkeeper
