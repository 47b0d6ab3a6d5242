// GtkStatusIcon is the toolkit's only XEmbed tray icon; it is deprecated but still what XEmbed
// trays (XFCE, MATE, trayer) show.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>

#include "../gtk_pixbuf.h"
#include "shell_tray_icon.h"

// Every use of GtkStatusIcon and gtk_menu_popup below is deprecated; the warnings are silenced up
// to the matching end at the file's close.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace shell::gtk {
namespace {

// GDK numbers buttons 1 left, 2 middle, 3 right; any other number, such as an extra side button,
// is reported as left.
MouseButton button_of(guint button) {
    switch (button) {
        case 2: return MouseButton::middle;
        case 3: return MouseButton::right;
        default: return MouseButton::left;
    }
}

// Whether an XEmbed tray owns the screen's tray selection; the icon docks there when it does.
bool tray_manager_running(GdkScreen* screen) {
    // Only an X11 screen has the tray selection; with no screen or another GDK backend, no XEmbed
    // tray is reported.
    if (screen == nullptr || !GDK_IS_X11_SCREEN(screen)) return false;
    Display* display = GDK_SCREEN_XDISPLAY(screen);
    // The selection name ends with the X screen number, e.g. _NET_SYSTEM_TRAY_S0 for screen 0.
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
    return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
}

class StatusIconTray final : public ShellTrayIcon {
public:
    StatusIconTray(std::string id, TrayIconSpec spec, AppHandle& app)
        : ShellTrayIcon(std::move(id), std::move(spec), app) {}

    ~StatusIconTray() override {
        if (icon_) {
            // Handlers are cut first so that no signal reaches a tray that is being destroyed.
            g_signal_handlers_disconnect_by_data(icon_.get(), this);
            icon_.reset();  // released before the menu goes
        }
        if (menu_ != nullptr) gtk_widget_destroy(menu_);
    }

    // Either embedded now, or a tray manager is running that the visible icon will dock into.
    bool hosted() const override {
        return gtk_status_icon_is_embedded(icon_.get()) == TRUE ||
               tray_manager_running(gtk_status_icon_get_screen(icon_.get()));
    }

    std::expected<void, Error> build() {
        const Held<GdkPixbuf> picture = pixbuf_from_icon(spec().icon);
        // An icon whose picture cannot be made is refused before any GTK icon exists.
        if (!picture) return std::unexpected(make_error(ErrorKind::tray_picture_empty));
        icon_.reset(gtk_status_icon_new_from_pixbuf(picture.get()));
        // No name of its own: naming a realized icon unrealizes and re-embeds it, which leaves GDK
        // thawing updates it never froze (a critical on standard error); the tray window's class
        // is the program's name anyway.
        gtk_status_icon_set_title(icon_.get(), spec().tooltip.c_str());
        gtk_status_icon_set_tooltip_text(icon_.get(), spec().tooltip.c_str());
        // With no menu entries there is no menu, and popup then does nothing.
        if (!spec().menu.empty()) menu_ = build_menu();
        g_signal_connect(icon_.get(), "button-press-event", G_CALLBACK(on_press), this);
        g_signal_connect(icon_.get(), "button-release-event", G_CALLBACK(on_release), this);
        g_signal_connect(icon_.get(), "popup-menu", G_CALLBACK(on_popup_menu), this);
        // With menu_on_left_click, a left click also opens the menu, as button 1 at the current
        // event's time.
        if (spec().menu_on_left_click) g_signal_connect(icon_.get(), "activate", G_CALLBACK(on_activate), this);
        gtk_status_icon_set_visible(icon_.get(), TRUE);
        return {};
    }

private:
    GtkWidget* build_menu() {
        GtkWidget* menu = gtk_menu_new();
        // Takes ownership of the floating menu, since no container adopts it; the destructor
        // destroys it.
        g_object_ref_sink(menu);
        for (const TrayMenuEntry& entry : spec().menu) {
            GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
            gtk_widget_set_sensitive(item, entry.enabled);
            // Each item carries a copy of its entry id, freed with the item, which on_item reads
            // back.
            g_object_set_data_full(G_OBJECT(item), "entry-id", g_strdup(entry.id.c_str()), g_free);
            g_signal_connect(item, "activate", G_CALLBACK(on_item), this);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        }
        gtk_widget_show_all(menu);
        return menu;
    }

    void popup(guint button, guint32 time) {
        if (menu_ == nullptr) return;
        // Placed beside the icon; button and time come from the triggering event so that GTK can
        // track the menu's grab.
        gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon_.get(), button, time);
    }

    static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
        auto* tray = static_cast<StatusIconTray*>(self);
        // A double click arrives after its two single presses, so handlers see two down clicks and
        // then double_click; a triple press event is dropped.
        if (event->type == GDK_2BUTTON_PRESS)
            tray->icon_event(
                TrayIconEvent{TrayIconEvent::Kind::double_click, button_of(event->button), ButtonState::down});
        else if (event->type == GDK_BUTTON_PRESS) tray->click(button_of(event->button), ButtonState::down);
        return FALSE;  // the icon still opens its menu on a right click
    }

    static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
        // A release is reported for every button, including the one that ends a double click.
        static_cast<StatusIconTray*>(self)->click(button_of(event->button), ButtonState::up);
        return FALSE;
    }

    static void on_popup_menu(GtkStatusIcon*, guint button, guint time, gpointer self) {
        static_cast<StatusIconTray*>(self)->popup(button, time);
    }

    static void on_activate(GtkStatusIcon*, gpointer self) {
        static_cast<StatusIconTray*>(self)->popup(1, gtk_get_current_event_time());
    }

    static void on_item(GtkMenuItem* item, gpointer self) {
        const auto* entry_id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "entry-id"));
        static_cast<StatusIconTray*>(self)->menu_event(entry_id != nullptr ? entry_id : "");
    }

    Held<GtkStatusIcon> icon_;
    GtkWidget* menu_ = nullptr;
};

}  // namespace

std::expected<std::unique_ptr<ShellTrayIcon>, Error> make_status_icon(std::string id, TrayIconSpec spec,
                                                                      AppHandle& app) {
    auto tray = std::make_unique<StatusIconTray>(std::move(id), std::move(spec), app);
    // A failed build destroys the half-made tray before the error is returned.
    if (auto built = tray->build(); !built) return std::unexpected(built.error());
    return tray;
}

}  // namespace shell::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
