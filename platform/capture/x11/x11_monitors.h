#pragma once

#include "capture/frame.h"
#include "capture/monitor.h"

#include <expected>
#include <string>
#include <vector>

namespace capture::x11 {

// Monitors of the X server through RandR 1.5; a handle is the monitor's name atom. Each call
// asks the server anew.
std::expected<Monitor, Error> find_primary_monitor();
std::expected<std::vector<Monitor>, Error> enumerate_monitors();
std::expected<std::string, Error> monitor_device_name(Monitor monitor);
std::expected<std::string, Error> monitor_friendly_name(Monitor monitor);
std::expected<Size, Error> monitor_size(Monitor monitor);

}  // namespace capture::x11
