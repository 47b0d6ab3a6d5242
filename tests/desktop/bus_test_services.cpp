// Small stand-ins for desktop services on a private session bus, for the desktop tests:
//   bus_test_services watcher       a StatusNotifierWatcher that prints "registered <service>" for
//                                   every item that registers
//   bus_test_services notifications a notification server that prints "notify <summary>|<body>"
//                                   for every notification, then "icon <app icon> entry <desktop
//                                   entry> image <width>x<height>" (empty where it carries none)
// Each prints "ready" once it owns its name and runs until its standard input closes.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <string>

namespace {

// Only RegisterStatusNotifierItem does anything in on_method; RegisterStatusNotifierHost gets an
// empty reply and both properties come from on_property.
constexpr const char* watcher_xml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)XML";

// on_method reads the Notify arguments by position: 2 is the app icon, 3 the summary, 4 the body
// and 6 the a{sv} hints.
constexpr const char* notifications_xml = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)XML";

// What main registers for the chosen role: the name to own, the object path to export and the XML
// holding the one interface exported there.
struct Service {
    const char* bus_name;
    const char* object_path;
    const char* xml;
};

// One handler serves both roles, since each process exports only one interface and the method
// names do not overlap; every branch replies, so no caller is left waiting for a timeout.
void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    const std::string name(method);
    if (name == "RegisterStatusNotifierItem") {
        const gchar* service = nullptr;
        // "&s" borrows the string from parameters instead of copying it, so service is valid only
        // while parameters is, which covers this call.
        g_variant_get(parameters, "(&s)", &service);
        // An object path alone names the item on the caller's own connection.
        std::printf("registered %s\n", service[0] == '/' ? sender : service);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "Notify") {
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        g_variant_get_child(parameters, 3, "&s", &summary);
        g_variant_get_child(parameters, 4, "&s", &body);
        const gchar* app_icon = nullptr;
        g_variant_get_child(parameters, 2, "&s", &app_icon);
        // The hints come back as a new reference, released only after the printf that still reads
        // entry from them.
        GVariant* hints = g_variant_get_child_value(parameters, 6);
        const gchar* entry = "";
        // entry stays empty when the hints carry no desktop-entry string.
        g_variant_lookup(hints, "desktop-entry", "&s", &entry);
        std::string image;
        // libnotify names the picture after the version of the protocol it takes the server for.
        GVariant* data = nullptr;
        // The first key holding a value of the image type wins; a key with another type counts as
        // absent.
        for (const char* key : {"image-data", "image_data", "icon_data"})
            if (data == nullptr) data = g_variant_lookup_value(hints, key, G_VARIANT_TYPE("(iiibiiay)"));
        if (data != nullptr) {
            gint32 width = 0, height = 0;
            // In the (iiibiiay) tuple the first two fields are width and height; the pixel bytes
            // are not read.
            g_variant_get_child(data, 0, "i", &width);
            g_variant_get_child(data, 1, "i", &height);
            image = std::to_string(width) + "x" + std::to_string(height);
            g_variant_unref(data);
        }
        std::printf("notify %s|%s\nicon %s entry %s image %s\n", summary, body, app_icon, entry, image.c_str());
        g_variant_unref(hints);
        // Ids start at 1 and grow by one with each Notify for the life of the process.
        static guint32 id = 0;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++id));
    } else if (name == "GetCapabilities") {
        // Only "body" is announced, so clients may send a body with the summary.
        const gchar* capabilities[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "GetServerInformation") {
        // The last of the four strings is the protocol version the server claims.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "test", "1", "1.2"));
    } else {
        // RegisterStatusNotifierHost and CloseNotification land here and get an empty reply.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    // Standard output is a pipe to the test, so it is flushed after every call; otherwise a line
    // could sit in the buffer while the test's read_line times out.
    std::fflush(stdout);
}

// ProtocolVersion reads 0, and every other name, here IsStatusNotifierHostRegistered, reads true.
GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                      gpointer) {
    if (std::string(property) == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_boolean(TRUE);
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 means a wrong argument, 1 that no session bus could be reached.
    if (argc != 2) return 2;
    const std::string which = argv[1];
    Service service{};
    if (which == "watcher") service = {"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", watcher_xml};
    else if (which == "notifications")
        service = {"org.freedesktop.Notifications", "/org/freedesktop/Notifications", notifications_xml};
    else return 2;

    // The session bus is the one named by DBUS_SESSION_BUS_ADDRESS, which the tests point at their
    // private daemon.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return 1;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(service.xml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
    // Each XML holds one interface, so interfaces[0] is the whole service; registering the object
    // before owning the name means calls find it once "ready" prints.
    g_dbus_connection_register_object(bus, service.object_path, node->interfaces[0], &vtable, nullptr, nullptr,
                                      nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Losing the name, or failing to get it, ends the main loop, so the process does not serve
    // without its name.
    g_bus_own_name_on_connection(
        bus, service.bus_name, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer) {
            std::puts("ready");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer data) { g_main_loop_quit(static_cast<GMainLoop*>(data)); }, loop,
        nullptr);
    // Whatever arrives on standard input is discarded; end of file or a read error quits the loop,
    // so the test stops the service by closing the pipe.
    g_unix_fd_add(
        0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
        [](int fd, GIOCondition, gpointer data) -> gboolean {
            char buffer[64];
            if (read(fd, buffer, sizeof buffer) > 0) return G_SOURCE_CONTINUE;
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    g_dbus_node_info_unref(node);
    return 0;
}
