#pragma once

#include "capture/error.h"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace capture {

// A monitor of the display server. The handle stays valid while that monitor exists; after it
// went away every operation on it fails.
struct Monitor {
    std::uint64_t id = 0;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

// The monitor that contains the screen point (0, 0).
// Fails with "Failed to find the specified monitor.".
std::expected<Monitor, Error> find_primary_monitor();

// The n-th monitor (1-based) in enumeration order. Fails with "Failed to find the specified
// monitor." when there are fewer than n monitors (n = 0 included), or with
// "A Windows API call failed: {}" when the enumeration fails.
std::expected<Monitor, Error> monitor_by_number(std::uint64_t number);

// Every monitor, in the order in which the display server reports them.
// Fails with "A Windows API call failed: {}".
std::expected<std::vector<Monitor>, Error> enumerate_monitors();

// The monitor's device name (the server's name of the monitor, e.g. "DP-1").
// Fails with "Failed to get monitor information.".
std::expected<std::string, Error> monitor_device_name(Monitor monitor);

// The name the monitor itself reports (the monitor name of its EDID). May be empty.
// Fails with "Failed to get the monitor's name." when there is none to be had.
std::expected<std::string, Error> monitor_friendly_name(Monitor monitor);

// The size of the monitor's current mode in pixels. Reads the device name first (with its
// failure), then fails with "Failed to get the monitor's display settings.".
std::expected<std::uint32_t, Error> monitor_width(Monitor monitor);
std::expected<std::uint32_t, Error> monitor_height(Monitor monitor);

}  // namespace capture
