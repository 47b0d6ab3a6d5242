// A StatusNotifierItem: the icon object on the session bus, its menu exported over the dbusmenu
// protocol, registered with the desktop's StatusNotifierWatcher.
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <map>

#include "shell_tray_icon.h"
#include "status_notifier_names.h"

namespace shell::gtk {
namespace {

// Object path where export_item registers the item interface.
constexpr const char* item_path = "/StatusNotifierItem";
// The dbusmenu server exports the menu at this path, and the Menu property answers with the same
// path so a host can find it.
constexpr const char* menu_path = "/MenuBar";

// Introspection data that export_item parses. Each read-only property is answered by property(),
// and the four methods go through on_method.
constexpr const char* item_interface_xml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// The picture as the protocol wants it: ARGB32 in network byte order.
GVariant* pixmaps_of(const Icon& icon) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    const std::size_t pixels = std::size_t{icon.width} * icon.height;
    // An icon with no pixels, or with fewer than width*height*4 RGBA bytes, yields an empty list
    // instead of reading past the buffer. Otherwise the list holds exactly one pixmap.
    if (pixels > 0 && icon.rgba.size() >= pixels * 4) {
        auto* argb = static_cast<guchar*>(g_malloc(pixels * 4));
        // Moves alpha to the front of each pixel: RGBA bytes (10, 20, 30, 255) become (255, 10,
        // 20, 30), which is an ARGB32 word in big-endian order.
        for (std::size_t i = 0; i < pixels; ++i) {
            argb[i * 4 + 0] = icon.rgba[i * 4 + 3];
            argb[i * 4 + 1] = icon.rgba[i * 4 + 0];
            argb[i * 4 + 2] = icon.rgba[i * 4 + 1];
            argb[i * 4 + 3] = icon.rgba[i * 4 + 2];
        }
        // The variant takes ownership of the buffer and frees it with g_free when the variant is
        // released, so argb is not freed here.
        GVariant* data = g_variant_new_from_data(G_VARIANT_TYPE("ay"), argb, pixels * 4, TRUE, g_free, argb);
        g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(icon.width), static_cast<gint32>(icon.height),
                              data);
    }
    return g_variant_builder_end(&list);
}

// Each item gets its own name from the process id and a per-process counter that starts at 1. In
// process 4242, the second item is org.kde.StatusNotifierItem-4242-2.
std::string next_bus_name() {
    static std::atomic<unsigned> counter{0};
    return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

class StatusNotifierTray final : public ShellTrayIcon {
public:
    StatusNotifierTray(std::string id, std::string item_id, TrayIconSpec spec, AppHandle& app)
        : ShellTrayIcon(std::move(id), std::move(spec), app),
          item_id_(std::move(item_id)),
          bus_name_(next_bus_name()) {}

    // Unregisters the object first because the vtable's user data is this. A call arriving after
    // destruction would otherwise reach a freed object.
    ~StatusNotifierTray() override {
        if (connection_ && registration_ != 0) g_dbus_connection_unregister_object(connection_.get(), registration_);
        // Releases only a name that RequestName actually granted. The call is sent without waiting
        // for an answer.
        if (connection_ && name_owned_) release_name();
        // Released in this order, the menu before the bus it is exported on.
        menu_server_.reset();
        menu_root_.reset();
        connection_.reset();
    }

    // The object and the menu are exported before the name is owned and the watcher is told, so a
    // host that reacts to the registration finds both in place. The first failing step's message
    // is returned, and steps already done are undone by the destructor.
    std::expected<void, std::string> build(GDBusConnection* connection) {
        connection_ = hold_new_ref(connection);
        if (auto exported = export_item(); !exported) return exported;
        export_menu();
        if (auto named = own_name(); !named) return named;
        return register_with_watcher();
    }

    // Built only while a watcher runs, and gone with it.
    bool hosted() const override { return true; }

private:
    // Registers the XML's only interface, with this as user data so the static callbacks can reach
    // the instance. A registration id of 0 means failure, and error then carries the reason.
    std::expected<void, std::string> export_item() {
        g_autoptr(GError) error = nullptr;
        const Held<GDBusNodeInfo, g_dbus_node_info_unref> node(
            g_dbus_node_info_new_for_xml(item_interface_xml, &error));
        if (!node) return failure("the item's interface", error);
        static const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {}};
        registration_ = g_dbus_connection_register_object(connection_.get(), item_path, node->interfaces[0], &vtable,
                                                          this, nullptr, &error);
        if (registration_ == 0) return failure("the item object", error);
        return {};
    }

    // Creates one dbusmenu item per configured entry under a single root, with each item visible
    // and enabled as the entry says. It records in entry_ids_ which entry each dbusmenu id stands
    // for, then has the server export the root at menu_path.
    void export_menu() {
        menu_root_.reset(dbusmenu_menuitem_new());
        for (const TrayMenuEntry& entry : spec().menu) {
            const Held<DbusmenuMenuitem> held_item(dbusmenu_menuitem_new());
            DbusmenuMenuitem* item = held_item.get();
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
            dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
            dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
            entry_ids_[dbusmenu_menuitem_get_id(item)] = entry.id;
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), this);
            dbusmenu_menuitem_child_append(menu_root_.get(), item);
        }
        menu_server_.reset(dbusmenu_server_new(menu_path));
        dbusmenu_server_set_root(menu_server_.get(), menu_root_.get());
    }

    // Asks the bus for bus_name_ synchronously, with the default timeout.
    std::expected<void, std::string> own_name() {
        g_autoptr(GError) error = nullptr;
        const HeldVariant answer(g_dbus_connection_call_sync(
            connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", bus_name_.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
        if (!answer) return failure("the item's bus name", error);
        guint32 result = 0;
        g_variant_get(answer.get(), "(u)", &result);
        // Only an answer of 1 means this connection became the primary owner. Every other answer
        // counts as the name being taken, and name_owned_ stays false.
        if (result != 1) return std::unexpected("the bus name " + bus_name_ + " is taken");
        name_owned_ = true;
        return {};
    }

    void release_name() {
        g_dbus_connection_call(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", bus_name_.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }

    // Tells the watcher the item's bus name and waits at most five seconds. An error or a missing
    // answer makes the whole build fail.
    std::expected<void, std::string> register_with_watcher() {
        g_autoptr(GError) error = nullptr;
        const HeldVariant answer(g_dbus_connection_call_sync(
            connection_.get(), status_notifier_watcher_name, status_notifier_watcher_path, status_notifier_watcher_name,
            "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, &error));
        if (!answer) return failure("the registration with the watcher", error);
        return {};
    }

    // Joins what failed with the GError's message, giving for example "the item object: " followed
    // by that message. A null error gives "unknown error".
    static std::unexpected<std::string> failure(const std::string& what, const GError* error) {
        return std::unexpected(what + ": " + (error != nullptr ? error->message : "unknown error"));
    }

    // Builds a new value for each Get request from the current spec. The icon names are empty, so
    // IconPixmap carries the only picture. The tooltip holds just the title text with an empty
    // pixmap list. An unknown name gives nullptr, which on_get_property turns into an error.
    GVariant* property(const gchar* name) const {
        const std::string_view key(name);
        if (key == "Category") return g_variant_new_string("ApplicationStatus");
        if (key == "Id") return g_variant_new_string(item_id_.c_str());
        if (key == "Title") return g_variant_new_string(spec().tooltip.c_str());
        if (key == "Status") return g_variant_new_string("Active");
        if (key == "WindowId") return g_variant_new_int32(0);
        if (key == "IconName" || key == "OverlayIconName" || key == "AttentionIconName")
            return g_variant_new_string("");
        if (key == "IconPixmap") return pixmaps_of(spec().icon);
        if (key == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps_of(Icon{}), spec().tooltip.c_str(), "");
        if (key == "ItemIsMenu") return g_variant_new_boolean(spec().menu_on_left_click);
        if (key == "Menu") return g_variant_new_object_path(menu_path);
        return nullptr;
    }

    // Hosts send only finished clicks: Activate is the primary button's, SecondaryActivate the
    // middle one's, ContextMenu the right one's.
    void method(std::string_view name) {
        // Scroll and any other method are answered by on_method but do nothing here.
        if (name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu") {
            const MouseButton button = name == "Activate"            ? MouseButton::left
                                       : name == "SecondaryActivate" ? MouseButton::middle
                                                                     : MouseButton::right;
            // Sends a down and then an up, so handlers that act on the release still see a
            // complete click.
            click(button, ButtonState::down);
            click(button, ButtonState::up);
        }
    }

    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method_name,
                          GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
        // Answered first: a handler may take a while (or end the process) and the host must not wait.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        static_cast<StatusNotifierTray*>(self)->method(method_name);
    }

    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* property_name, GError** error, gpointer self) {
        // When the value is nullptr and error is set, GDBus answers the caller with an
        // UnknownProperty error.
        GVariant* value = static_cast<const StatusNotifierTray*>(self)->property(property_name);
        if (value == nullptr)
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property_name);
        return value;
    }

    static void on_item_activated(DbusmenuMenuitem* item, guint, gpointer self) {
        auto* tray = static_cast<StatusNotifierTray*>(self);
        // Looks up the dbusmenu id recorded in export_menu. Ids with no entry, such as the root's,
        // are ignored.
        const auto found = tray->entry_ids_.find(dbusmenu_menuitem_get_id(item));
        if (found != tray->entry_ids_.end()) tray->menu_event(found->second);
    }

    std::string item_id_;
    std::string bus_name_;
    Held<GDBusConnection> connection_;
    // Stays 0 until export_item succeeds; the destructor unregisters only a nonzero id.
    guint registration_ = 0;
    bool name_owned_ = false;
    Held<DbusmenuServer> menu_server_;
    Held<DbusmenuMenuitem> menu_root_;
    // Maps each dbusmenu item id to the spec's entry id that is handed to menu_event.
    std::map<gint, std::string> entry_ids_;
};

}  // namespace

std::expected<std::unique_ptr<ShellTrayIcon>, std::string> make_status_notifier_item(std::string id,
                                                                                     const std::string& item_id,
                                                                                     TrayIconSpec spec,
                                                                                     AppHandle& app) {
    // Fails early when no session bus is running. The tray takes its own reference in build, so
    // this local one can be dropped when the function returns.
    const Held<GDBusConnection> connection = session_bus_if_running();
    if (!connection) return std::unexpected(std::string("no session bus"));
    auto tray = std::make_unique<StatusNotifierTray>(std::move(id), item_id, std::move(spec), app);
    auto built = tray->build(connection.get());
    // A failed build destroys the partly built tray here, and its destructor undoes whichever
    // steps succeeded.
    if (!built) return std::unexpected(built.error());
    return tray;
}

}  // namespace shell::gtk
