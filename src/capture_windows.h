/*
 * Declares the monitor listing and the manual recording. RecordingState is the slot shared by
 * start, stop and the activity test. The German texts are the error messages. RecorderParams
 * carries what the capture hands to RecorderHandler, the handler that encodes every frame into one
 * file.
 */
#pragma once

#include "capture_setup.h"
#include "paths.h"

#include <capture/capture.h>
#include <capture/encoder.h>
#include <capture/monitor.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace reelkeeper {

struct MonitorInfo {
    // The 0-based position in the enumeration, the same position choose_monitor accepts.
    std::uint64_t index = 0;
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool is_primary = false;
    friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

// An empty capture means no recording. The mutex guards both fields, and output_path is meaningful
// only while capture holds a value.
struct RecordingState {
    std::mutex mutex;
    std::optional<RunningCapture> capture;
    std::string output_path;  // of the capture in the slot
};

inline constexpr const char* NO_OUTPUT_DIR_TEXT = "Kein Ausgabeordner angegeben.";
inline constexpr const char* RELATIVE_OUTPUT_DIR_TEXT = "Der Ausgabeordner muss ein absoluter Pfad sein: ";
inline constexpr const char* RECORDING_GONE_TEXT = "Die Aufnahme-Datei ist nicht mehr vorhanden: ";

struct RecorderParams {
    // An absolute path inside the output folder. start_recording picks a numbered name there.
    std::string output_file;
    std::uint32_t video_width = 0;
    std::uint32_t video_height = 0;
    // In bits per second, already converted and clamped by bitrate_bps.
    std::uint32_t bitrate = 0;
};

std::expected<std::vector<MonitorInfo>, std::string> list_monitors();
// Keys index, name, width, height, is_primary in this order.
nlohmann::ordered_json serialize_monitor_info(const MonitorInfo& info);
// One monitor at position `index`; `primary_device_name` is absent when no primary was found.
std::expected<MonitorInfo, std::string> describe_monitor(capture::Monitor monitor, std::uint64_t index,
                                                         const std::optional<std::string>& primary_device_name);

// On success, answers the path the recording writes to. Fails if a recording already occupies the
// slot.
std::expected<std::string, std::string> start_recording(RecordingState& state,
                                                        std::optional<std::uint64_t> monitor_index,
                                                        std::optional<std::uint32_t> bitrate_kbps,
                                                        const std::string& output_dir);
// Fails when the slot is empty. Also fails when the stop succeeded but the file is no longer on
// disk.
std::expected<void, std::string> stop_recording(RecordingState& state);
bool recording_active(RecordingState& state);

// The manual recording's handler: one encoder for the whole file.
class RecorderHandler final : public capture::CaptureHandler {
public:
    using Params = RecorderParams;
    // Opens the encoder on params.output_file. An encoder error is passed through unchanged.
    static std::expected<std::unique_ptr<RecorderHandler>, capture::Error> create_handler(RecorderParams params);

    explicit RecorderHandler(capture::Encoder encoder) : encoder_(std::move(encoder)) {}
    ~RecorderHandler() override;
    RecorderHandler(const RecorderHandler&) = delete;
    RecorderHandler& operator=(const RecorderHandler&) = delete;

    std::expected<void, capture::Error> handle_frame(const capture::CapturedFrame& frame) override;
    std::expected<void, capture::Error> handle_capture_closed() override;

private:
    // Empty once handle_capture_closed has finished the encoder.
    std::optional<capture::Encoder> encoder_;
};

}  // namespace reelkeeper
