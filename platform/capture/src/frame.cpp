/*
 * Gives captured frames their size from the shared pixels, and gives the kit its clock from
 * whichever backend is current.
 */
#include "capture/frame.h"
#include "capture/backend.h"

namespace capture {

CapturedFrame::CapturedFrame(std::shared_ptr<const FramePixels> pixels, Clock::time_point capture_time)
    : pixels_(std::move(pixels)), capture_time_(capture_time) {}

std::uint32_t CapturedFrame::width() const noexcept { return pixels_->width; }
std::uint32_t CapturedFrame::height() const noexcept { return pixels_->height; }

Clock::time_point monotonic_now() { return current_backend()->now(); }

}  // namespace capture
