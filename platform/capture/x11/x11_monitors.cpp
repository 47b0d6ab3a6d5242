/*
 * Answers monitor queries outside a capture: each function opens its own short-lived X connection,
 * reads the RandR monitor list and identifies a monitor by its name atom, which is the Monitor id.
 * Each function maps its failures to one error kind, and only enumeration keeps the failure's
 * text.
 */
#include "x11_monitors.h"

#include "connection.h"

namespace capture::x11 {
namespace {

// Empty when the list cannot be read or no longer holds the monitor.
std::optional<MonitorDescription> describe(const Connection& connection, Monitor monitor) {
    auto monitors = query_monitors(connection);
    if (!monitors) return std::nullopt;
    return find_monitor(*monitors, static_cast<xcb_atom_t>(monitor.id));
}

}  // namespace

// The first monitor, in server order, whose area holds the root origin (0, 0); one at x -1920 and
// 1920 wide ends at 0 and does not hold it.
std::expected<Monitor, Error> find_primary_monitor() {
    const Error not_found = make_error(ErrorKind::monitor_not_found);
    auto connection = Connection::open();
    if (!connection) return std::unexpected(not_found);
    auto monitors = query_monitors(*connection);
    if (!monitors) return std::unexpected(not_found);
    for (const auto& monitor : *monitors)
        if (monitor.x <= 0 && 0 < monitor.x + monitor.width && monitor.y <= 0 && 0 < monitor.y + monitor.height)
            return Monitor{monitor.name};
    return std::unexpected(not_found);
}

std::expected<std::vector<Monitor>, Error> enumerate_monitors() {
    auto connection = Connection::open();
    if (!connection) return std::unexpected(make_error(ErrorKind::monitor_enumeration, connection.error()));
    auto monitors = query_monitors(*connection);
    if (!monitors) return std::unexpected(make_error(ErrorKind::monitor_enumeration, monitors.error()));
    std::vector<Monitor> handles;
    for (const auto& monitor : *monitors) handles.push_back(Monitor{monitor.name});
    return handles;
}

std::expected<std::string, Error> monitor_device_name(Monitor monitor) {
    const Error failed = make_error(ErrorKind::monitor_info);
    auto connection = Connection::open();
    if (!connection) return std::unexpected(failed);
    if (!describe(*connection, monitor)) return std::unexpected(failed);
    // The monitor's presence is checked first; the text of its name atom is the device name.
    auto name = atom_name(*connection, static_cast<xcb_atom_t>(monitor.id));
    if (!name) return std::unexpected(failed);
    return *name;
}

std::expected<std::string, Error> monitor_friendly_name(Monitor monitor) {
    const Error failed = make_error(ErrorKind::monitor_name);
    auto connection = Connection::open();
    if (!connection) return std::unexpected(failed);
    auto description = describe(*connection, monitor);
    if (!description) return std::unexpected(failed);
    // The first output whose EDID gives a name wins; if none does, the result is a monitor_name
    // error.
    for (const auto output : description->outputs)
        if (auto name = output_edid_name(*connection, output)) return *name;
    return std::unexpected(failed);
}

std::expected<Size, Error> monitor_size(Monitor monitor) {
    const Error failed = make_error(ErrorKind::monitor_settings);
    auto connection = Connection::open();
    if (!connection) return std::unexpected(failed);
    auto description = describe(*connection, monitor);
    if (!description) return std::unexpected(failed);
    // The size RandR reports for the monitor now.
    return Size{description->width, description->height};
}

}  // namespace capture::x11
