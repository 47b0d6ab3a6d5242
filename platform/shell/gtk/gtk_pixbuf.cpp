/*
 * Turns an icon's RGBA pixels into a GdkPixbuf.
 */
#include "gtk_pixbuf.h"

namespace shell::gtk {

Held<GdkPixbuf> pixbuf_from_icon(const Icon& icon) {
    // Four bytes per pixel: a 16 by 16 icon needs at least 1024 bytes, and fewer bytes, or a zero
    // side, gives no pixbuf.
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() < std::size_t{icon.width} * icon.height * 4)
        return nullptr;
    const HeldBytes bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    return Held<GdkPixbuf>(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                     static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                     static_cast<int>(icon.width * 4)));
}

}  // namespace shell::gtk
