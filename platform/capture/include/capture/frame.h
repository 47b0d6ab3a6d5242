#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace capture {

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The kit's monotonic clock: capture times and segment timing use it. Tests running on the fake
// backend may drive it by hand.
using Clock = std::chrono::steady_clock;
Clock::time_point monotonic_now();

struct FramePixels;  // backend-facing, see backend.h

// One captured picture of a monitor. Its pixels are the kit's business: a handler passes the
// frame on to encode_frame and reads only its size and capture time. Cheap to copy (shared).
class CapturedFrame {
public:
    CapturedFrame(std::shared_ptr<const FramePixels> pixels, Clock::time_point capture_time);

    std::uint32_t width() const noexcept;
    std::uint32_t height() const noexcept;
    Size size() const noexcept { return {width(), height()}; }
    // When the picture was taken, on the kit's monotonic clock.
    Clock::time_point capture_time() const noexcept { return capture_time_; }

    const FramePixels& pixels() const noexcept { return *pixels_; }
    const std::shared_ptr<const FramePixels>& shared_pixels() const noexcept { return pixels_; }

private:
    std::shared_ptr<const FramePixels> pixels_;
    Clock::time_point capture_time_;
};

}  // namespace capture
