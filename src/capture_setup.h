#pragma once

// What the manual recording and the replay buffer both need to run a capture: the monitor, the
// encoder's settings, the capture's settings and the stop sequence.

#include <capture/capture.h>
#include <capture/encoder.h>
#include <capture/error.h>
#include <capture/monitor.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace reelkeeper {

inline constexpr std::uint32_t DEFAULT_BITRATE_BPS = 8'000'000;
inline constexpr std::uint32_t FRAME_RATE = 60;

// The handle of a capture: halt flag, shared handler, capture thread.
using RunningCapture = capture::RunningCapture;

// True once the capture thread is over: the monitor went away or a handler failed.
inline bool capture_has_ended(const RunningCapture& running) {
    return !running.capture_thread || running.capture_thread->finished();
}

// Absent: the monitor containing (0, 0); else the one at that 0-based position.
std::expected<capture::Monitor, capture::Error> choose_monitor(std::optional<std::uint64_t> monitor_index);
// kbit/s times 1000, saturating; 8,000,000 when absent.
std::uint32_t bitrate_bps(std::optional<std::uint32_t> bitrate_kbps);
// Whole seconds since 1970-01-01 00:00 UTC; "second time provided was later than self" before.
std::expected<std::uint64_t, std::string> unix_seconds_now();
// H.264 at that size, 60 fps, 1:1, no audio, MP4.
capture::EncoderSettings make_encoder_settings(std::uint32_t width, std::uint32_t height, std::uint32_t bitrate);
// Border off, pixel format 28, everything else at the platform's default.
template <class Params>
capture::CaptureSettings<Params> make_capture_settings(capture::Monitor monitor, Params params) {
    capture::CaptureSettings<Params> settings{};
    settings.monitor = monitor;
    settings.handler_params = std::move(params);
    settings.pixel_format = capture::PixelFormat::r8g8b8a8_uint_normalized;
    settings.draw_border = capture::Toggle::off;
    return settings;
}

// The stop sequence: halt, post the quit message (retrying while the thread has no queue yet),
// wait for the thread. "Failed to post thread message" or "Windows capture error: {}".
std::expected<void, std::string> stop_capture(RunningCapture& running);

}  // namespace reelkeeper
