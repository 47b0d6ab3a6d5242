#pragma once

#include <cstdint>
#include <span>

namespace reelkeeper {

// icons/32x32.png as compiled into the program: the default window icon, and with it the tray's.
std::span<const std::uint8_t> default_window_icon_png();

}  // namespace reelkeeper
