/*
 * Opens the X connection and reads monitor data through XCB and RandR. Connection::open connects
 * to the display named by the environment and picks the screen the server reports; query_monitors
 * lists RandR monitors with their outputs, and output_edid_name reads an output's EDID property
 * and hands its bytes to edid_monitor_name. XCB replies are held in Reply objects, and errors come
 * back as text.
 */
#include "connection.h"

#include "edid.h"

#include <cstring>

namespace capture::x11 {

std::expected<Connection, std::string> Connection::open() {
    int screen_number = 0;
    xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
    // xcb_connect returns a connection object even on failure, and it still goes to
    // xcb_disconnect; the message names DISPLAY because a null display name makes XCB use it.
    if (xcb_connection_has_error(conn) != 0) {
        xcb_disconnect(conn);
        const char* display = std::getenv("DISPLAY");
        return std::unexpected(std::string("Cannot open the X display ") +
                               (display ? display : "(DISPLAY is not set)"));
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    // Steps the roots iterator to the screen number xcb_connect filled in; running out of screens
    // first gives the no-screen error.
    for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) {
        xcb_disconnect(conn);
        return std::unexpected(std::string("The X display has no screen"));
    }
    return Connection(conn, it.data);
}

Connection::~Connection() {
    if (conn_ != nullptr) xcb_disconnect(conn_);
}

std::string error_text(const xcb_generic_error_t* error) {
    // A null error with no reply means the connection itself failed, not the request.
    if (error == nullptr) return "the X connection failed";
    return "X error " + std::to_string(error->error_code) + " (request " + std::to_string(error->major_code) + "." +
           std::to_string(error->minor_code) + ")";
}

std::expected<std::vector<MonitorDescription>, std::string> query_monitors(const Connection& connection) {
    xcb_generic_error_t* error = nullptr;
    // The 1 asks for active monitors only.
    Reply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
        connection.get(), xcb_randr_get_monitors(connection.get(), connection.root(), 1), &error));
    if (!reply) {
        std::string text = "RRGetMonitors failed: " + error_text(error);
        // The error from a reply call is the caller's to free; the text is built from it first.
        std::free(error);
        return std::unexpected(std::move(text));
    }
    std::vector<MonitorDescription> monitors;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const auto* info = it.data;
        // name is the monitor's name atom; atom_name turns it into text.
        MonitorDescription monitor{info->name, info->x, info->y, info->width, info->height, {}};
        const auto* outputs = xcb_randr_monitor_info_outputs(info);
        monitor.outputs.assign(outputs, outputs + xcb_randr_monitor_info_outputs_length(info));
        monitors.push_back(std::move(monitor));
    }
    return monitors;
}

std::optional<MonitorDescription> find_monitor(const std::vector<MonitorDescription>& monitors, xcb_atom_t name) {
    for (const auto& monitor : monitors)
        if (monitor.name == name) return monitor;
    return std::nullopt;
}

std::optional<std::string> atom_name(const Connection& connection, xcb_atom_t atom) {
    Reply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(connection.get(), xcb_get_atom_name(connection.get(), atom), nullptr));
    // No error pointer is passed, so any failure just gives no name.
    if (!reply) return std::nullopt;
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

std::optional<std::string> output_edid_name(const Connection& connection, xcb_randr_output_t output) {
    constexpr char edid_atom_name[] = "EDID";
    Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        connection.get(), xcb_intern_atom(connection.get(), 1, sizeof edid_atom_name - 1, edid_atom_name), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE) return std::nullopt;
    // 256 four-byte units hold the base block and its extensions.
    Reply<xcb_randr_get_output_property_reply_t> property(xcb_randr_get_output_property_reply(
        connection.get(),
        xcb_randr_get_output_property(connection.get(), output, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 256, 0, 0),
        nullptr));
    // Only 8-bit data is taken as EDID bytes; a missing property also gives no name.
    if (!property || property->format != 8) return std::nullopt;
    const auto* data = xcb_randr_get_output_property_data(property.get());
    const auto length = static_cast<std::size_t>(xcb_randr_get_output_property_data_length(property.get()));
    return edid_monitor_name({data, length});
}

}  // namespace capture::x11
