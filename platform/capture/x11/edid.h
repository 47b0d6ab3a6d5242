#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace capture::x11 {

// The monitor name descriptor (tag 0xFC) of an EDID block; absent when the block carries none
// or is no EDID. The name may be empty.
std::optional<std::string> edid_monitor_name(std::span<const std::uint8_t> edid);

}  // namespace capture::x11
