/*
 * Fits a frame into a fixed size for the encoder by copying it into new storage, which the
 * returned picture owns through its storage field.
 */
#include "picture.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace capture {

FramePixels fit_picture(const FramePixels& source, Size size) {
    const std::size_t stride = std::size_t{size.width} * 4;
    auto storage = std::make_shared<std::vector<std::uint8_t>>(stride * size.height);
    // Opaque black has the same bytes in both layouts: 0, 0, 0, 255.
    auto* out = storage->data();
    // Only every fourth byte, the alpha, is set; the vector starts zeroed, so the rest is already
    // black.
    for (std::size_t i = 3; i < storage->size(); i += 4) out[i] = 0xFF;

    // Example: a 1920x1080 source fit to 1280x720 copies 1280*4 = 5120 bytes from each of its
    // first 720 rows.
    const std::size_t copy_bytes = std::size_t{std::min(source.width, size.width)} * 4;
    const std::uint32_t rows = std::min(source.height, size.height);
    for (std::uint32_t y = 0; y < rows; ++y)
        std::memcpy(out + y * stride, source.data + std::size_t{y} * source.stride, copy_bytes);

    FramePixels picture;
    picture.width = size.width;
    picture.height = size.height;
    picture.stride = static_cast<std::uint32_t>(stride);
    picture.layout = source.layout;
    picture.data = out;
    picture.storage = std::move(storage);
    picture.unchanged = source.unchanged;
    return picture;
}

}  // namespace capture
