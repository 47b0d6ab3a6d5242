// What the windows and monitors look like now, for the page's read-only window queries. GDK
// measures in logical pixels; the page is answered in physical ones.
#include "gtk_backend.h"

namespace shell::gtk {
namespace {

// Widens to 64 bits before multiplying, so large coordinates times the scale cannot overflow int.
// Logical 1366 at scale 2 becomes 2732 physical.
std::int64_t physical(int logical, int scale) { return std::int64_t{logical} * scale; }

detail::MonitorState monitor_state(GdkMonitor* monitor) {
    detail::MonitorState state;
    GdkRectangle area{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    // Every measurement of this monitor is scaled by its own factor. A monitor with no model keeps
    // the default name.
    const int scale = gdk_monitor_get_scale_factor(monitor);
    if (const char* model = gdk_monitor_get_model(monitor)) state.name = model;
    state.position = {physical(area.x, scale), physical(area.y, scale)};
    state.size = {physical(area.width, scale), physical(area.height, scale)};
    state.work_area_position = {physical(work.x, scale), physical(work.y, scale)};
    state.work_area_size = {physical(work.width, scale), physical(work.height, scale)};
    state.scale_factor = scale;
    return state;
}

// Reads only the GTK setting. The reported theme is "dark" when the setting is on and "light"
// otherwise.
bool prefers_dark() {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark != FALSE;
}

}  // namespace

std::optional<detail::WindowState> GtkBackend::window_state(std::string_view label) const {
    GtkShellWindow* shell_window = live_window(label);
    if (shell_window == nullptr) return std::nullopt;
    GtkWidget* widget = shell_window->widget();
    GtkWindow* window = GTK_WINDOW(widget);
    // The widget's scale factor, not a monitor's, converts this window's measurements.
    const int scale = gtk_widget_get_scale_factor(widget);
    detail::WindowState state;
    state.title = gtk_window_get_title(window) != nullptr ? gtk_window_get_title(window) : "";
    state.scale_factor = scale;
    // Unless the visible-window branch below runs, inner and outer share the position and size
    // that GTK reports for the window.
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    state.inner_position = state.outer_position = {physical(x, scale), physical(y, scale)};
    state.inner_size = state.outer_size = {physical(width, scale), physical(height, scale)};
    state.decorated = gtk_window_get_decorated(window) != FALSE;
    state.resizable = gtk_window_get_resizable(window) != FALSE;
    state.closable = gtk_window_get_deletable(window) != FALSE;
    state.maximizable = shell_window->maximizable();
    state.minimizable = shell_window->minimizable();
    state.always_on_top = shell_window->always_on_top();
    state.visible = gtk_widget_get_visible(widget) != FALSE;
    state.enabled = gtk_widget_get_sensitive(widget) != FALSE;
    state.focused = gtk_window_is_active(window) != FALSE;
    state.maximized = gtk_window_is_maximized(window) != FALSE;
    state.theme = prefers_dark() ? "dark" : "light";
    // Only a visible window that has a GdkWindow reads its state flags, frame and monitor.
    // Otherwise fullscreen, minimized and monitor keep their defaults.
    if (GdkWindow* surface = gtk_widget_get_window(widget); surface != nullptr && state.visible) {
        const GdkWindowState flags = gdk_window_get_state(surface);
        state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        state.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
        // With decorations, the frame around the content is what the system places.
        GdkRectangle frame{};
        gdk_window_get_frame_extents(surface, &frame);
        // The origin gives the content's top-left corner on screen. inner_size keeps the value
        // from gtk_window_get_size.
        gdk_window_get_origin(surface, &x, &y);
        state.inner_position = {physical(x, scale), physical(y, scale)};
        state.outer_position = {physical(frame.x, scale), physical(frame.y, scale)};
        state.outer_size = {physical(frame.width, scale), physical(frame.height, scale)};
        if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface))
            state.monitor = monitor_state(monitor);
    }
    return state;
}

// Lists the primary monitor first when there is one, then every other monitor in display order.
// The primary is skipped in the loop so it is not listed twice.
std::vector<detail::MonitorState> GtkBackend::monitors() const {
    std::vector<detail::MonitorState> out;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (primary != nullptr) out.push_back(monitor_state(primary));
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (monitor != primary) out.push_back(monitor_state(monitor));
    }
    return out;
}

// Right and bottom edges are excluded. With monitors at x 0 and x 1920, each 1920 wide, the point
// x 1920 belongs to the second. The first match in monitors() order wins, so the primary is tried
// first.
std::optional<detail::MonitorState> GtkBackend::monitor_at(detail::PixelPosition point) const {
    for (const auto& monitor : monitors()) {
        if (point.x >= monitor.position.x && point.y >= monitor.position.y &&
            point.x < monitor.position.x + monitor.size.width && point.y < monitor.position.y + monitor.size.height)
            return monitor;
    }
    return std::nullopt;
}

detail::PixelPosition GtkBackend::cursor_position() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkScreen* screen = nullptr;
    int x = 0, y = 0;
    // The pointer position is in logical pixels. The monitor under it supplies the scale, and 1 is
    // used when no monitor is found there.
    gdk_device_get_position(pointer, &screen, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const int scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
    return {physical(x, scale), physical(y, scale)};
}

}  // namespace shell::gtk
