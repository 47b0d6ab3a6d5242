/*
 * Wraps a request-body stream from the web view as a BodySource. stream_body picks EmptyBody for a
 * null stream and StreamBody otherwise, which holds its own reference and reads on whatever thread
 * calls read.
 */
#include "stream_body.h"

#include <string>

#include "glib_holder.h"

namespace shell::gtk {
namespace {

class StreamBody final : public BodySource {
public:
    explicit StreamBody(GInputStream* stream) : stream_(hold_new_ref(stream)) {}

    std::expected<std::size_t, Error> read(std::span<std::uint8_t> into) override {
        g_autoptr(GError) error = nullptr;
        // Blocking read with no cancellable; 0 means end of stream, and a negative count becomes
        // an error carrying GLib's message when there is one.
        const gssize got = g_input_stream_read(stream_.get(), into.data(), into.size(), nullptr, &error);
        if (got >= 0) return static_cast<std::size_t>(got);
        return std::unexpected(
            make_error(ErrorKind::other, error != nullptr ? error->message : "the request body could not be read"));
    }

private:
    Held<GInputStream> stream_;
};

// A request without a body reads as an empty one.
class EmptyBody final : public BodySource {
public:
    std::expected<std::size_t, Error> read(std::span<std::uint8_t>) override { return 0; }
};

}  // namespace

std::unique_ptr<BodySource> stream_body(GInputStream* stream) {
    if (stream == nullptr) return std::make_unique<EmptyBody>();
    return std::make_unique<StreamBody>(stream);
}

}  // namespace shell::gtk
