/*
 * Builds and drives one toplevel window around a web view. The constructor turns a WindowConfig
 * into GTK window properties, size hints and an icon, adds the view, and connects delete-event and
 * destroy with the object as data. delete-event asks every registered close handler. destroy
 * clears both pointers, after which each method does nothing and destroyed() reports true. The
 * destructor disconnects its handlers before it destroys a window that is still alive.
 */
#include "gtk_window.h"

#include <gdk/gdkx.h>

#include <cmath>
#include <utility>

#include "drop_guard.h"
#include "gtk_pixbuf.h"

namespace shell::gtk {
namespace {

// Rounds half away from zero: 799.5 logical pixels become 800, and 799.4 become 799.
int pixels(double logical) { return static_cast<int>(std::lround(logical)); }

void apply_size_limits(GtkWindow* window, const WindowConfig& config) {
    GdkGeometry geometry{};
    int hints = 0;
    // A minimum is set once either side is given; the missing side counts as 0.
    if (config.min_width || config.min_height) {
        geometry.min_width = pixels(config.min_width.value_or(0));
        geometry.min_height = pixels(config.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
        // A missing maximum side becomes G_MAXINT, leaving that direction unbounded.
        geometry.max_width = pixels(config.max_width.value_or(G_MAXINT));
        geometry.max_height = pixels(config.max_height.value_or(G_MAXINT));
        hints |= GDK_HINT_MAX_SIZE;
    }
    // With no limits configured, GTK is left with its own geometry.
    if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

void apply_icon(GtkWindow* window, const Icon& icon) {
    const Held<GdkPixbuf> pixbuf = pixbuf_from_icon(icon);
    // An icon without pixels leaves the window without an icon of its own.
    if (pixbuf) gtk_window_set_icon(window, pixbuf.get());
}

}  // namespace

GtkShellWindow::GtkShellWindow(const WindowConfig& config, WebKitWebView* view, const std::optional<Icon>& icon)
    : label_(config.label),
      focusable_(config.focusable),
      maximizable_(config.maximizable),
      minimizable_(config.minimizable),
      always_on_top_(config.always_on_top),
      view_(view) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, config.title.c_str());
    // GTK sizes are logical pixels; the display's scale factor applies on top.
    gtk_window_set_default_size(window, pixels(config.width), pixels(config.height));
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_keep_below(window, config.always_on_bottom);
    gtk_window_set_accept_focus(window, config.focusable);
    gtk_window_set_focus_on_map(window, config.focus);
    if (config.visible_on_all_workspaces) gtk_window_stick(window);
    // Centering wins over a given position, and a position is used only when both x and y are set.
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    else if (config.x && config.y) gtk_window_move(window, pixels(*config.x), pixels(*config.y));
    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);
    apply_size_limits(window, config);
    if (icon) apply_icon(window, *icon);

    if (config.drag_drop_enabled) keep_drops_from_page(view_);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    // Both handlers get this object as data, so it must outlive the widget or disconnect first, as
    // the destructor does.
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    if (config.visible) show();
}

GtkShellWindow::~GtkShellWindow() {
    if (window_ != nullptr) {
        // Disconnected first so that on_destroy does not run against an object that is being torn
        // down.
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
    }
}

void GtkShellWindow::show() {
    if (window_ == nullptr) return;
    gtk_widget_show(window_);
}

void GtkShellWindow::hide() {
    if (window_ == nullptr) return;
    gtk_widget_hide(window_);
}

void GtkShellWindow::set_focus() {
    if (window_ == nullptr || !focusable_) return;
    // A request that comes from no input event of ours (a panel's call over the bus, a second
    // start) carries the server's time, which window managers take as a user's wish, not 0.
    guint32 time = gtk_get_current_event_time();
    GdkWindow* toplevel = gtk_widget_get_window(window_);
    // GDK_CURRENT_TIME is 0. When no event of ours is being handled, the X server's current time
    // is used instead, and only for an X11 window.
    if (time == GDK_CURRENT_TIME && toplevel != nullptr && GDK_IS_X11_WINDOW(toplevel))
        time = gdk_x11_get_server_time(toplevel);
    gtk_window_present_with_time(GTK_WINDOW(window_), time);
}

void GtkShellWindow::minimize() {
    if (window_ == nullptr) return;
    gtk_window_iconify(GTK_WINDOW(window_));
}

bool GtkShellWindow::is_visible() const { return window_ != nullptr && gtk_widget_get_visible(window_); }

void GtkShellWindow::on_close_requested(CloseRequested handler) { close_handlers_.push_back(std::move(handler)); }

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    bool keep_open = false;
    // Every handler hears the request; one that keeps the window open is enough.
    const auto handlers = window->close_handlers_;
    for (const auto& handler : handlers)
        if (handler && handler(*window)) keep_open = true;
    // TRUE stops the emission, so GTK's default handler does not destroy the window.
    return keep_open ? TRUE : FALSE;
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<GtkShellWindow*>(self);
    // From here window_ and view_ are null: the widget and the view it contains are being
    // destroyed, so no method may touch them again.
    window->window_ = nullptr;
    window->view_ = nullptr;
}

}  // namespace shell::gtk
