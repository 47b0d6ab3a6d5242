/*
 * Turns optional request values into what a capture needs: a monitor, a bitrate in bits per second
 * with a default and a ceiling, the current Unix seconds and the encoder's settings. It also stops
 * a running capture. stop_capture raises the halt flag and takes the thread out of the handle. It
 * then posts a quit message until the thread accepts it or has finished, and joins the thread.
 */
#include "capture_setup.h"

#include <sched.h>
#include <chrono>
#include <limits>

namespace reelkeeper {

// Converts the 0-based position the caller sends into the 1-based number monitor_by_number takes.
// Index 0 asks for number 1, and index 4 for number 5.
std::expected<capture::Monitor, capture::Error> choose_monitor(std::optional<std::uint64_t> monitor_index) {
    if (!monitor_index) return capture::find_primary_monitor();
    // Position k is number k + 1; the last position has no number and thus no monitor.
    if (*monitor_index == std::numeric_limits<std::uint64_t>::max())
        return std::unexpected(capture::make_error(capture::ErrorKind::monitor_not_found));
    return capture::monitor_by_number(*monitor_index + 1);
}

// Widens to 64 bits before multiplying, so the product cannot wrap. 5000 kbit/s gives 5,000,000.
// 4,294,968 kbit/s gives 4,294,968,000, which is above 4,294,967,295, so the result is clamped to
// that maximum.
std::uint32_t bitrate_bps(std::optional<std::uint32_t> bitrate_kbps) {
    if (!bitrate_kbps) return DEFAULT_BITRATE_BPS;
    const std::uint64_t bps = std::uint64_t{*bitrate_kbps} * 1000;
    return bps > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(bps);
}

std::expected<std::uint64_t, std::string> unix_seconds_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock reading before the epoch is negative and gets no seconds count.
    if (since_epoch.count() < 0) return std::unexpected("second time provided was later than self");
    // duration_cast truncates, so 1.9 s past a whole second still counts as that second.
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

// The handle is emptied before anything else can fail. Afterwards capture_has_ended reports true
// for it, and a second stop on the same handle returns success at once.
std::expected<void, std::string> stop_capture(RunningCapture& running) {
    running.halt_flag->store(true);
    std::optional<capture::CaptureThread> thread = std::move(running.capture_thread);
    running.capture_thread.reset();
    if (!thread) return {};

    const std::string post_failed = "Failed to post thread message";
    // With no thread id there is nowhere to post the quit message. An unfinished thread is
    // detached rather than joined, so the call cannot wait on it.
    if (thread->id() == 0 && !thread->finished()) {
        thread->detach();
        return std::unexpected(post_failed);
    }
    if (thread->id() != 0) {
        // Retries only while the thread has not yet created its queue, yielding the processor
        // between tries. The loop also ends when the thread finished on its own. Any other post
        // result detaches the thread and fails.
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
    // join reports the capture thread's own error, for example from a handler, and it is prefixed
    // here.
    if (auto result = thread->join(); !result)
        return std::unexpected("Windows capture error: " + result.error().text());
    return {};
}

}  // namespace reelkeeper
