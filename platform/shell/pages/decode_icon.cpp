/*
 * Decodes an image file's bytes, in any format the installed gdk-pixbuf loaders read, into an Icon
 * of tightly packed 8-bit RGBA rows. The whole buffer goes to the loader in one write, and closing
 * the loader finishes decoding. The picture then gets an alpha channel if it lacks one and must
 * have the 8-bit, four-channel RGB layout. Its rows are then copied without the stride padding.
 */
#include <memory>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/context.h"

namespace shell {

namespace {

// Drops one GObject reference, so a GObjectPtr releases what it holds when it leaves scope.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

// Uses the GError's message when the loader set one, and the caller's fixed wording otherwise.
std::string message_of(const GError* error, std::string_view fallback) {
    return error != nullptr ? error->message : std::string(fallback);
}

}  // namespace

std::expected<Icon, std::string> decode_icon(std::span<const std::uint8_t> image_file) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    g_autoptr(GError) error = nullptr;
    if (!gdk_pixbuf_loader_write(loader.get(), image_file.data(), image_file.size(), &error)) {
        // The loader is still closed after a failed write, and its close error is dropped because
        // the write's error is the one reported.
        gdk_pixbuf_loader_close(loader.get(), nullptr);
        return std::unexpected(message_of(error, "the icon image cannot be read"));
    }
    if (!gdk_pixbuf_loader_close(loader.get(), &error)) {
        return std::unexpected(message_of(error, "the icon image is incomplete"));
    }
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
    if (decoded == nullptr) {
        return std::unexpected(std::string("the icon image holds no picture"));
    }
    // An image without alpha becomes fully opaque.
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_get_has_alpha(decoded) ? GDK_PIXBUF(g_object_ref(decoded))
                                                                   : gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
    // Only this layout is copied below, at four bytes a pixel; any other layout is refused rather
    // than converted.
    if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf.get()) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 || gdk_pixbuf_get_n_channels(pixbuf.get()) != 4) {
        return std::unexpected(std::string("the icon image is not 8-bit RGB"));
    }

    const auto width = static_cast<std::size_t>(gdk_pixbuf_get_width(pixbuf.get()));
    const auto height = static_cast<std::size_t>(gdk_pixbuf_get_height(pixbuf.get()));
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
    const std::uint8_t* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
    Icon icon;
    icon.width = static_cast<std::uint32_t>(width);
    icon.height = static_cast<std::uint32_t>(height);
    // For example, a 16×16 icon reserves 16 * 16 * 4 = 1024 bytes, which is exactly what the loop
    // appends.
    icon.rgba.reserve(width * height * 4);
    // Rows are padded to the stride, except possibly the last one.
    for (std::size_t row = 0; row < height; ++row) {
        // Each row starts stride bytes after the previous one, and only width * 4 bytes are taken.
        // With width 16 and stride 68, the 4 padding bytes at the end of each row are skipped.
        const std::uint8_t* start = pixels + row * stride;
        icon.rgba.insert(icon.rgba.end(), start, start + width * 4);
    }
    return icon;
}

}  // namespace shell
