#pragma once

#include "capture/error.h"
#include "capture/frame.h"
#include "capture/monitor.h"

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace capture {

// The handler contract. The kit creates the handler on the capture thread through the concrete
// type's static `create_handler(Params)` (see HandlerType), calls `handle_frame` for each frame
// and `handle_capture_closed` once when the captured monitor goes away, both under the handler's
// lock; the destructor is the release and runs on the thread that lets go of the last reference.
class CaptureHandler {
public:
    virtual ~CaptureHandler() = default;
    virtual std::expected<void, Error> handle_frame(const CapturedFrame& frame) = 0;
    virtual std::expected<void, Error> handle_capture_closed() = 0;
};

template <class H>
concept HandlerType = std::derived_from<H, CaptureHandler> && std::move_constructible<typename H::Params> &&
    requires(typename H::Params params) {
    { H::create_handler(std::move(params)) } -> std::same_as<std::expected<std::unique_ptr<H>, Error>>;
};

// The handler behind its lock. The kit holds the lock around every handler callback.
struct LockedHandler {
    std::mutex mutex;
    std::unique_ptr<CaptureHandler> handler;
};
using SharedHandler = std::shared_ptr<LockedHandler>;
using HaltFlag = std::shared_ptr<std::atomic<bool>>;

enum class PixelFormat : std::uint32_t {
    r8g8b8a8_uint_normalized = 28,  // 8 bits each of red, green, blue and alpha
};
enum class Toggle { platform_default, on, off };
enum class DirtyRegionMode { platform_default, report_only, report_and_render };

// Everything of a capture but the handler's parameters. A setting left at the platform default
// is neither applied nor tested.
struct CaptureOptions {
    Monitor monitor;
    PixelFormat pixel_format = PixelFormat::r8g8b8a8_uint_normalized;
    Toggle draw_border = Toggle::platform_default;
    Toggle cursor_capture = Toggle::platform_default;
    Toggle secondary_windows = Toggle::platform_default;
    DirtyRegionMode dirty_region_mode = DirtyRegionMode::platform_default;
    std::optional<std::chrono::nanoseconds> minimum_update_interval;
};

// What a start command passes: the capture's options and the parameters its handler is built from.
template <class Params>
struct CaptureSettings : CaptureOptions {
    Params handler_params;

    const CaptureOptions& options() const { return *this; }
};

enum class PostResult {
    posted,
    no_queue_yet,  // the thread has not made its message queue yet, or has already ended
    failed,
};

class ThreadControl;  // the kit's own

// The join handle of a capture thread. Dropping it without joining lets the thread run on.
class CaptureThread {
public:
    CaptureThread(std::shared_ptr<ThreadControl> control, std::thread thread);
    CaptureThread(CaptureThread&&) noexcept;
    CaptureThread& operator=(CaptureThread&&) noexcept;
    ~CaptureThread();

    // 0 only for a handle that holds no thread.
    std::uint64_t id() const noexcept;
    // True once the thread function has returned.
    bool finished() const noexcept;
    // Posts the quit message to the thread's message queue.
    PostResult post_quit();
    // Waits for the thread to end and takes its result: success, or the capture error's text
    // (e.g. "Frame handler error: {}"). A failing wait is fatal.
    std::expected<void, Error> join();
    // Lets go of the thread without waiting for it.
    void detach();
    // Changes of the screen taken later than they came because the encoder was behind.
    std::uint64_t skipped_grabs() const noexcept;

private:
    std::shared_ptr<ThreadControl> control_;
    std::thread thread_;
};

// A running capture as start_capture hands it over.
struct RunningCapture {
    HaltFlag halt_flag;
    SharedHandler handler;
    std::optional<CaptureThread> capture_thread;  // the stop sequence takes it out
};

using HandlerFactory = std::move_only_function<std::expected<std::unique_ptr<CaptureHandler>, Error>()>;

// Type-erased start; prefer start_capture<Handler>.
std::expected<RunningCapture, Error> start_capture_with(const CaptureOptions& options, HandlerFactory create);

// Starts the capture thread and blocks until it reports success or ends. The thread makes its
// message queue, opens the display, creates the handler from `handler_params` (failure: "New
// handler error: {}"), prepares the capture of the monitor, checks and applies the settings,
// starts the capture and reports; then frames that show a change of the screen are delivered to
// the handler until a quit message arrives. A failure after the handler's creation releases the
// handler on the capture thread before it ends.
//
// Start texts: "DirectX error: {}" (no display connection), "New handler error: {}",
// "Failed to convert item to `GraphicsCaptureItem`" (the monitor is gone), "Graphics capture
// error: The Graphics Capture API is not supported on this platform." (the display server lacks
// an extension the capture needs), "Graphics capture error: Toggling the capture border is not
// supported by the Graphics Capture API on this platform.", "Graphics capture error: {}".
template <HandlerType H>
std::expected<RunningCapture, Error> start_capture(CaptureSettings<typename H::Params> settings) {
    const CaptureOptions options = settings.options();
    return start_capture_with(
        options,
        [params =
             std::move(settings.handler_params)]() mutable -> std::expected<std::unique_ptr<CaptureHandler>, Error> {
            auto handler = H::create_handler(std::move(params));
            if (!handler) return std::unexpected(std::move(handler.error()));
            return std::unique_ptr<CaptureHandler>(std::move(*handler));
        });
}

}  // namespace capture
