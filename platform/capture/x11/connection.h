#pragma once

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace capture::x11 {

// Replies of XCB are malloc'ed.
struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// One connection to the X server, its first screen's root window.
class Connection {
public:
    static std::expected<Connection, std::string> open();
    Connection(Connection&& other) noexcept : conn_(other.conn_), screen_(other.screen_) { other.conn_ = nullptr; }
    Connection& operator=(Connection&&) = delete;
    ~Connection();

    xcb_connection_t* get() const noexcept { return conn_; }
    const xcb_screen_t& screen() const noexcept { return *screen_; }
    xcb_window_t root() const noexcept { return screen_->root; }
    bool broken() const noexcept { return xcb_connection_has_error(conn_) != 0; }

private:
    Connection(xcb_connection_t* conn, const xcb_screen_t* screen) : conn_(conn), screen_(screen) {}
    xcb_connection_t* conn_;
    const xcb_screen_t* screen_;
};

// A monitor as RandR 1.5 describes it.
struct MonitorDescription {
    xcb_atom_t name = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::vector<xcb_randr_output_t> outputs;
};

std::string error_text(const xcb_generic_error_t* error);
// The monitors in server order; the error text describes the failed request.
std::expected<std::vector<MonitorDescription>, std::string> query_monitors(const Connection& connection);
std::optional<MonitorDescription> find_monitor(const std::vector<MonitorDescription>& monitors, xcb_atom_t name);
std::optional<std::string> atom_name(const Connection& connection, xcb_atom_t atom);
std::optional<std::string> output_edid_name(const Connection& connection, xcb_randr_output_t output);

}  // namespace capture::x11
