#pragma once

#include "capture/backend.h"

#include <expected>
#include <memory>
#include <string>

namespace capture::x11 {

// The capture thread's own connection to the X server. Screens are grabbed through MIT-SHM
// when DAMAGE reports a change inside the monitor, at most once per update interval; the cursor
// comes from XFixes; the monitor's going away and its size are watched through RandR.
std::expected<std::unique_ptr<CaptureDevice>, Error> create_capture_device();

}  // namespace capture::x11
