/*
 * Answers the public monitor queries by calling the current backend, fetched anew on each call, so
 * a backend selected later takes effect at once.
 */
#include "capture/monitor.h"
#include "capture/backend.h"

namespace capture {

std::expected<Monitor, Error> find_primary_monitor() { return current_backend()->find_primary_monitor(); }

std::expected<Monitor, Error> monitor_by_number(std::uint64_t number) {
    auto monitors = current_backend()->enumerate_monitors();
    if (!monitors) return std::unexpected(std::move(monitors.error()));
    // Numbers count from 1 in enumeration order: 1 is the first monitor, and 0 or any number past
    // the count is not found.
    if (number == 0 || number > monitors->size()) return std::unexpected(make_error(ErrorKind::monitor_not_found));
    return (*monitors)[number - 1];
}

std::expected<std::vector<Monitor>, Error> enumerate_monitors() { return current_backend()->enumerate_monitors(); }

std::expected<std::string, Error> monitor_device_name(Monitor monitor) {
    return current_backend()->monitor_device_name(monitor);
}

std::expected<std::string, Error> monitor_friendly_name(Monitor monitor) {
    return current_backend()->monitor_friendly_name(monitor);
}

namespace {

std::expected<Size, Error> current_size(Monitor monitor) {
    auto backend = current_backend();
    // The device name is fetched first only so a monitor that cannot be named fails here; its
    // value is dropped.
    if (auto name = backend->monitor_device_name(monitor); !name) return std::unexpected(std::move(name.error()));
    return backend->monitor_size(monitor);
}

}  // namespace

std::expected<std::uint32_t, Error> monitor_width(Monitor monitor) {
    auto size = current_size(monitor);
    if (!size) return std::unexpected(std::move(size.error()));
    return size->width;
}

std::expected<std::uint32_t, Error> monitor_height(Monitor monitor) {
    auto size = current_size(monitor);
    if (!size) return std::unexpected(std::move(size.error()));
    return size->height;
}

}  // namespace capture
