#include "capture_windows.h"

#include "output_files.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <limits>
#include <sched.h>
#include <sys/stat.h>

namespace reelkeeper {

namespace {

// mkdir's own answer counts: the library's create_directories turns an existing file into
// "Not a directory", where the system says "File exists".
int make_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return 0;
    if (::mkdir(dir.c_str(), 0777) == 0) return 0;
    int error = errno;
    if (error == ENOENT) {
        const auto parent = dir.parent_path();
        if (parent == dir) return error;
        if (const int failed = make_dirs(parent); failed != 0) return failed;
        if (::mkdir(dir.c_str(), 0777) == 0) return 0;
        error = errno;
    }
    std::error_code ignored;
    return std::filesystem::is_directory(dir, ignored) ? 0 : error;
}

}  // namespace

std::expected<void, std::string> create_dir_all(const std::string& dir) {
    if (const int error = make_dirs(dir); error != 0) return std::unexpected(fs_error_text(error));
    return {};
}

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
    const auto device_name = capture::monitor_device_name(monitor);
    const std::string device = device_name ? *device_name : std::string();
    auto friendly = capture::monitor_friendly_name(monitor);
    const auto width = capture::monitor_width(monitor);
    if (!width) return std::unexpected(width.error());
    const auto height = capture::monitor_height(monitor);
    if (!height) return std::unexpected(height.error());

    MonitorInfo info;
    info.index = index;
    info.name = friendly ? std::move(*friendly) : "Monitor " + std::to_string(index + 1);
    info.width = *width;
    info.height = *height;
    info.is_primary = primary_device_name.has_value() && *primary_device_name == device;
    return info;
}

std::expected<std::vector<MonitorInfo>, std::string> list_monitors() {
    std::optional<std::string> primary_device_name;
    if (const auto primary = capture::find_primary_monitor())
        if (auto name = capture::monitor_device_name(*primary)) primary_device_name = std::move(*name);

    const auto monitors = capture::enumerate_monitors();
    if (!monitors) return std::unexpected(monitors.error());
    std::vector<MonitorInfo> list;
    for (std::uint64_t i = 0; i < monitors->size(); ++i) {
        auto info = describe_monitor((*monitors)[i], i, primary_device_name);
        if (!info) return std::unexpected(std::move(info.error()));
        list.push_back(std::move(*info));
    }
    return list;
}

std::expected<capture::Monitor, std::string> choose_monitor(std::optional<std::uint64_t> monitor_index) {
    if (!monitor_index) return capture::find_primary_monitor();
    // Position k is number k + 1; the last position has no number and thus no monitor.
    if (*monitor_index == std::numeric_limits<std::uint64_t>::max())
        return std::unexpected("Failed to find the specified monitor.");
    return capture::monitor_by_number(*monitor_index + 1);
}

std::uint32_t bitrate_bps(std::optional<std::uint32_t> bitrate_kbps) {
    if (!bitrate_kbps) return DEFAULT_BITRATE_BPS;
    const std::uint64_t bps = std::uint64_t{*bitrate_kbps} * 1000;
    return bps > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(bps);
}

std::expected<std::uint64_t, std::string> unix_seconds_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return std::unexpected("second time provided was later than self");
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

capture::EncoderSettings make_encoder_settings(std::uint32_t width, std::uint32_t height, std::uint32_t bitrate) {
    capture::EncoderSettings settings;
    settings.video.width = width;
    settings.video.height = height;
    settings.video.bitrate = bitrate;
    settings.video.frame_rate = {FRAME_RATE, 1};
    settings.video.pixel_aspect_ratio = {1, 1};
    settings.audio.disabled = true;
    return settings;
}

std::expected<void, std::string> stop_capture(RunningCapture& running) {
    running.halt_flag->store(true);
    std::optional<capture::CaptureThread> thread = std::move(running.capture_thread);
    running.capture_thread.reset();
    if (!thread) return {};

    const std::string post_failed = "Failed to post thread message";
    if (thread->id() == 0 && !thread->finished()) {
        thread->detach();
        return std::unexpected(post_failed);
    }
    if (thread->id() != 0) {
        for (;;) {
            const auto posted = thread->post_quit();
            if (posted == capture::PostResult::posted || thread->finished()) break;
            if (posted != capture::PostResult::no_queue_yet) {
                thread->detach();
                return std::unexpected(post_failed);
            }
            sched_yield();
        }
    }
    if (auto result = thread->join(); !result) return std::unexpected("Windows capture error: " + result.error());
    return {};
}

std::expected<std::string, std::string> start_recording(RecordingState& state, std::optional<std::uint64_t> monitor_index,
                                                        std::optional<std::uint32_t> bitrate_kbps,
                                                        const std::string& output_dir) {
    std::lock_guard lock(state.mutex);
    if (state.capture) return std::unexpected("Es läuft bereits eine Aufnahme.");

    const auto monitor = choose_monitor(monitor_index);
    if (!monitor) return std::unexpected(monitor.error());
    const auto width = capture::monitor_width(*monitor);
    if (!width) return std::unexpected(width.error());
    const auto height = capture::monitor_height(*monitor);
    if (!height) return std::unexpected(height.error());
    if (auto refused = refuse_folder(output_dir, NO_OUTPUT_DIR_TEXT, RELATIVE_OUTPUT_DIR_TEXT); !refused.empty())
        return std::unexpected(std::move(refused));
    if (auto created = create_dir_all(output_dir); !created) return std::unexpected(created.error());
    const auto seconds = unix_seconds_now();
    if (!seconds) return std::unexpected(seconds.error());

    // The encoder creates the file exclusively: a name taken before or meanwhile gets a suffix.
    const std::string stem = "MarrowFin-Clip_" + std::to_string(*seconds);
    std::expected<RunningCapture, std::string> running = std::unexpected(fs_error_text(EEXIST));
    std::string output_path;
    for (std::uint32_t attempt = 1; attempt <= MAX_NAME_ATTEMPTS; ++attempt) {
        output_path = join_path(output_dir, numbered_file_name(stem, attempt));
        if (name_taken(output_path)) continue;
        RecorderParams params{output_path, *width, *height, bitrate_bps(bitrate_kbps)};
        running = capture::start_capture<RecorderHandler>(make_capture_settings(*monitor, std::move(params)));
        if (running || !encoder_found_name_taken(running.error())) break;
    }
    if (!running) return std::unexpected(std::move(running.error()));
    state.capture = std::move(*running);
    state.output_path = output_path;
    return output_path;
}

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

bool recording_active(RecordingState& state) {
    std::lock_guard lock(state.mutex);
    return state.capture && !capture_has_ended(*state.capture);
}

std::expected<std::unique_ptr<RecorderHandler>, std::string> RecorderHandler::create_handler(RecorderParams params) {
    auto encoder = capture::open_encoder(params.output_file,
                                         make_encoder_settings(params.video_width, params.video_height, params.bitrate));
    if (!encoder) return std::unexpected(std::move(encoder.error()));
    return std::make_unique<RecorderHandler>(std::move(*encoder));
}

RecorderHandler::~RecorderHandler() {
    if (encoder_) (void)capture::finish_encoder(std::move(*encoder_));
}

std::expected<void, std::string> RecorderHandler::handle_frame(const capture::CapturedFrame& frame) {
    if (!encoder_) return {};
    return capture::encode_frame(*encoder_, frame);
}

std::expected<void, std::string> RecorderHandler::handle_capture_closed() {
    std::optional<capture::Encoder> encoder = std::move(encoder_);
    encoder_.reset();
    if (!encoder) return {};
    return capture::finish_encoder(std::move(*encoder));
}

}  // namespace reelkeeper
