/*
 * Checks shell::decode_icon by encoding PNGs with gdk-pixbuf, decoding them, and comparing every
 * pixel against the formula that made it. make_png and expect_pixels share that formula, so a
 * channel swap, a row and column mix-up or a lost alpha shows as a mismatch at a named position.
 * An image without alpha must come back with alpha 255, and cut, non-image or empty input must
 * give an error with a message.
 */
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/context.h"

namespace {

// A PNG of width x height made here, each pixel's channels derived from its position.
std::vector<std::uint8_t> make_png(int width, int height, bool alpha) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows are rowstride bytes apart, which can exceed width * channels because of
            // padding, so the offset uses stride rather than width.
            guchar* pixel = pixels + y * stride + x * channels;
            // At the 5 by 3 size used here red tops out at 40, green at 40 and alpha at 40 * 4 + 2
            // = 162, all within a byte.
            pixel[0] = static_cast<guchar>(10 * x);
            pixel[1] = static_cast<guchar>(20 * y);
            pixel[2] = static_cast<guchar>(200);
            if (alpha) {
                pixel[3] = static_cast<guchar>(40 * x + y);
            }
        }
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    // gdk-pixbuf allocates buffer, and it must be freed with g_free after the bytes are copied
    // out.
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    std::vector<std::uint8_t> png(buffer, buffer + size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return png;
}

void expect_pixels(const shell::Icon& icon, int width, int height, bool alpha) {
    ASSERT_EQ(icon.width, static_cast<std::uint32_t>(width));
    ASSERT_EQ(icon.height, static_cast<std::uint32_t>(height));
    ASSERT_EQ(icon.rgba.size(), static_cast<std::size_t>(width * height * 4));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The decoded buffer is packed: four bytes per pixel and width pixels per row, with no
            // padding.
            const auto* pixel = &icon.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                            static_cast<std::size_t>(x)) *
                                           4];
            EXPECT_EQ(pixel[0], 10 * x);
            EXPECT_EQ(pixel[1], 20 * y);
            EXPECT_EQ(pixel[2], 200);
            EXPECT_EQ(pixel[3], alpha ? 40 * x + y : 255) << x << "," << y;
        }
    }
}

TEST(DecodeIcon, KeepsAlphaRowByRow) {
    // Width and height differ, so swapped rows and columns show.
    const auto icon = shell::decode_icon(make_png(5, 3, true));
    ASSERT_TRUE(icon.has_value()) << icon.error();
    expect_pixels(*icon, 5, 3, true);
}

TEST(DecodeIcon, ImageWithoutAlphaBecomesOpaque) {
    const auto icon = shell::decode_icon(make_png(5, 3, false));
    ASSERT_TRUE(icon.has_value()) << icon.error();
    expect_pixels(*icon, 5, 3, false);
}

TEST(DecodeIcon, DamagedOrEmptyImageIsAnError) {
    auto cut = make_png(5, 3, true);
    // Half of a valid PNG keeps a valid header but loses image data.
    cut.resize(cut.size() / 2);
    const std::vector<std::uint8_t> noise{0x13, 0x37, 0x00, 0x42, 0x99};
    for (const auto& image : {cut, noise, std::vector<std::uint8_t>{}}) {
        const auto icon = shell::decode_icon(image);
        ASSERT_FALSE(icon.has_value());
        EXPECT_FALSE(icon.error().empty());
    }
}

}  // namespace
