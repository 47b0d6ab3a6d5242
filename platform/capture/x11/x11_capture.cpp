/*
 * Captures one RandR monitor from the X root window. X11Device checks the server's extensions and
 * pixel format once and makes an X11Source per monitor, lending it its own connection. After
 * start, the source's pump reads DAMAGE, XFixes cursor and RandR events, polls the monitor and
 * pointer on timers, and when a frame is due offers it through events.frame_arrived; grab then
 * copies the monitor area into a pooled shared-memory segment, draws the cursor over it and hands
 * the segment itself to the frame, which returns it to the pool when freed. changed_ and repeat_
 * carry the decision from pump to grab.
 */
#include "x11_capture.h"

#include "connection.h"
#include "cursor.h"
#include "shm_pool.h"

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <climits>
#include <optional>

namespace capture::x11 {
namespace {

using namespace std::chrono_literals;

// Monitors added or removed by hand raise no RandR event, so the monitor is also looked at on a
// timer; a single round trip, cheap enough for a still screen.
constexpr auto monitor_check_interval = 250ms;
// About 16.67 ms, a 60-per-second rate, used when the options give no minimum interval.
constexpr auto default_update_interval = std::chrono::nanoseconds(1'000'000'000 / 60);
// The pointer moves without damaging the screen; where the cursor is drawn in, its moves count
// as changes. Looked at 30 times a second.
constexpr auto pointer_check_interval = std::chrono::milliseconds(33);
// The margin around the monitor within which the pointer's position makes the cursor count; with
// the monitor at x 0, a pointer at x -63 still counts and one at -64 does not.
constexpr int cursor_reach = 64;  // no cursor image is larger
// A still screen raises no damage, yet a file must last as long as its recording and replay
// segments must rotate: the picture goes out again after this long without a change.
constexpr auto still_picture_interval = 500ms;
// Pictures on their way to the encoder: its queue and the one it converts.
constexpr std::size_t frame_buffers = encoder_queue_frames + 1;

// Overlap of two half-open boxes: a rectangle at x 1910 and 20 wide touches a monitor spanning x 0
// to 1920, one at x 1920 does not.
bool intersects(const xcb_rectangle_t& r, const MonitorDescription& m) {
    return r.x < m.x + m.width && m.x < r.x + r.width && r.y < m.y + m.height && m.y < r.y + r.height;
}

// One monitor's capture; it holds a reference to the device's connection, which must outlive it.
class X11Source final : public FrameSource {
public:
    // The pool is first sized to the monitor as found; only recreate_frame_pool changes pool_size_
    // later.
    X11Source(const Connection& connection, MonitorDescription monitor, std::uint8_t damage_event,
              std::uint8_t xfixes_event)
        : connection_(connection),
          monitor_(std::move(monitor)),
          damage_event_(damage_event),
          xfixes_event_(xfixes_event),
          pool_size_{monitor_.width, monitor_.height} {}

    // The pool is closed first so segments still held by frames free themselves later without
    // touching the connection; the damage object and region are destroyed only if start made them.
    ~X11Source() override {
        if (pool_) pool_->close();
        auto* c = connection_.get();
        if (damage_ != 0) xcb_damage_destroy(c, damage_);
        if (region_ != 0) xcb_xfixes_destroy_region(c, region_);
        xcb_flush(c);
    }

    Size item_size() const override { return {monitor_.width, monitor_.height}; }

    // Must run before pump or grab: it makes the pool, the DAMAGE object and the event selections
    // they rely on.
    std::expected<void, Error> start(const CaptureOptions& options) override {
        auto* c = connection_.get();
        interval_ = options.minimum_update_interval.value_or(default_update_interval);
        draw_cursor_ = options.cursor_capture != Toggle::off;

        // frame_buffers segments sized for the whole monitor, created and touched now; a failure
        // here ends start before any server object exists.
        pool_ = std::make_shared<ShmPool>(c, bytes_for(pool_size_), frame_buffers);
        if (auto filled = pool_->fill(); !filled)
            return std::unexpected(make_error(ErrorKind::capture_device, std::move(filled.error())));

        // region_ only receives damage moved out by take_damage; it starts empty.
        region_ = xcb_generate_id(c);
        xcb_xfixes_create_region(c, region_, 0, nullptr);
        damage_ = xcb_generate_id(c);
        if (auto* error = xcb_request_check(
                c, xcb_damage_create_checked(c, damage_, connection_.root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY))) {
            Error failed = make_error(ErrorKind::platform_call, "DAMAGE create failed: " + error_text(error));
            std::free(error);
            // Zeroed so the destructor does not destroy an object the server refused.
            damage_ = 0;
            return std::unexpected(std::move(failed));
        }
        // Any of these RandR notifications makes pump re-check the monitor at once, through
        // screen_changed_.
        xcb_randr_select_input(c, connection_.root(),
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE | XCB_RANDR_NOTIFY_MASK_RESOURCE_CHANGE);
        // Cursor shape changes are only wanted when the cursor is drawn into the picture.
        if (draw_cursor_)
            xcb_xfixes_select_cursor_input(c, connection_.root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
        xcb_flush(c);
        // The first frame shows the screen as it is at the start.
        changed_ = true;
        // next_frame_ and last_delivery_ stay at the clock's epoch, so the first pump may offer a
        // frame at once.
        next_monitor_check_ = Clock::now() + monitor_check_interval;
        return {};
    }

    // The X socket, readable when events or replies arrive.
    int wait_fd() const override { return xcb_get_file_descriptor(connection_.get()); }

    // The earliest of the monitor check, the pointer check when the cursor is drawn, and either
    // the next frame slot if a change waits or the still-picture deadline, which is t + 500 ms
    // after a delivery at t; nothing once the monitor is gone.
    std::optional<Clock::time_point> wakeup_time() const override {
        if (closed_) return std::nullopt;
        auto wakeup = next_monitor_check_;
        if (draw_cursor_) wakeup = std::min(wakeup, next_pointer_check_);
        wakeup = std::min(wakeup, changed_ ? next_frame_ : last_delivery_ + still_picture_interval);
        return wakeup;
    }

    std::expected<void, Error> pump(SourceEvents& events) override {
        // Takes every event waiting on the socket first, so damage and RandR changes count in this
        // pump.
        read_events(xcb_poll_for_event);
        // A lost connection is an error; a closed monitor is not, and later pumps do nothing more.
        if (connection_.broken()) return std::unexpected(make_error(ErrorKind::other, "the X connection was lost"));
        if (closed_) return {};

        const auto now = Clock::now();
        // A RandR event or the timer triggers the check; a vanished monitor closes the item once
        // and stops all later frames.
        if (screen_changed_ || now >= next_monitor_check_) {
            screen_changed_ = false;
            next_monitor_check_ = now + monitor_check_interval;
            if (!check_monitor()) {
                closed_ = true;
                events.item_closed();
                return {};
            }
        }
        // Only when the cursor is drawn, since pointer moves matter only then.
        if (draw_cursor_ && now >= next_pointer_check_) {
            next_pointer_check_ = now + pointer_check_interval;
            check_pointer();
        }
        // A frame is offered when something changed or nothing went out for 500 ms, but never
        // before next_frame_.
        const bool still_due = now >= last_delivery_ + still_picture_interval;
        if ((changed_ || still_due) && now >= next_frame_) {
            // A still-screen frame is marked as a repeat for grab. Pacing: with a 16.67 ms
            // interval, a slot due at 100 ms and now 105 ms gives the next at 116.67 ms; if now is
            // 200 ms, the next slot becomes 200 ms itself. A refused offer keeps a real change
            // pending and drops a mere repeat, and last_delivery_ moves only on acceptance.
            repeat_ = !changed_;
            changed_ = false;
            // Paced on the ideal schedule, so a late grab does not delay the ones after it: a
            // screen that changes at the update rate is followed frame by frame.
            next_frame_ = std::max(next_frame_, now - interval_) + interval_;
            // Not taken: the encoder is behind, and the change waits for the next slot.
            if (!events.frame_arrived({monitor_.width, monitor_.height})) changed_ = !repeat_;
            else last_delivery_ = now;
        }
        // Events that came with the replies of this pump's checks wait in the library's queue;
        // they are drained without reading the socket again.
        read_events(xcb_poll_for_queued_event);
        // Pushes out requests still buffered, such as detaches queued by the pool.
        xcb_flush(connection_.get());
        return {};
    }

    // Empty while every pool segment is still out, an error if a new one cannot be made.
    std::expected<std::optional<CapturedFrame>, Error> grab() override {
        auto* c = connection_.get();
        auto segment = pool_->acquire();
        if (!segment) return std::unexpected(make_error(ErrorKind::other, std::move(segment.error())));
        if (!*segment) return std::nullopt;
        const auto taken = Clock::now();
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_shm_get_image_reply_t> image(xcb_shm_get_image_reply(
            c,
            xcb_shm_get_image(
                c, connection_.root(), monitor_.x, monitor_.y, static_cast<std::uint16_t>(pool_size_.width),
                static_cast<std::uint16_t>(pool_size_.height), ~0U, XCB_IMAGE_FORMAT_Z_PIXMAP, (*segment)->id, 0),
            &error));
        if (!image) {
            Error failed = make_error(ErrorKind::platform_call, "MIT-SHM GetImage failed: " + error_text(error));
            std::free(error);
            return std::unexpected(std::move(failed));
        }
        // Four bytes per pixel with no padding, matching bytes_for; width 1920 gives 7680.
        const std::uint32_t stride = pool_size_.width * 4;
        if (draw_cursor_) overlay_cursor((*segment)->address, stride);

        // The frame owns the segment through storage; when the last holder of the pixels lets go,
        // the deleter from acquire returns the segment to the pool.
        auto pixels = std::make_shared<FramePixels>();
        pixels->width = pool_size_.width;
        pixels->height = pool_size_.height;
        pixels->stride = stride;
        pixels->layout = PixelLayout::bgrx;
        pixels->data = (*segment)->address;
        pixels->storage = std::move(*segment);
        // Set by the pump that offered this frame when nothing had changed.
        pixels->unchanged = repeat_;
        return CapturedFrame(std::move(pixels), taken);
    }

    // Segments already out keep their old size and are retired when they come back; the next
    // acquire makes segments of the new size.
    std::expected<void, Error> recreate_frame_pool(Size size) override {
        pool_size_ = size;
        pool_->resize(bytes_for(size));
        return {};
    }

private:
    // Widened to size_t before multiplying; 1920 by 1080 gives 8,294,400 bytes.
    static std::size_t bytes_for(Size size) { return std::size_t{size.width} * size.height * 4; }

    // Drains events through first, then, as long as damage came in, fetches the damage and drains
    // the library's queue again, since that round trip can bring further events.
    void read_events(xcb_generic_event_t* (*first)(xcb_connection_t*)) {
        auto* next = first;
        for (;;) {
            bool damaged = false;
            while (xcb_generic_event_t* event = next(connection_.get())) {
                // The top bit marks events sent by other clients and is masked off; type 0 is an
                // error and only freed.
                const auto type = event->response_type & 0x7F;
                if (type == damage_event_ + XCB_DAMAGE_NOTIFY) damaged = true;
                else if (type == xfixes_event_ + XCB_XFIXES_CURSOR_NOTIFY) changed_ |= cursor_near_monitor(pointer_);
                else if (type != 0) screen_changed_ = true;  // RandR notifications
                std::free(event);
            }
            // Once the monitor is gone its damage no longer matters.
            if (!damaged || closed_) return;
            take_damage();
            // Events that came in with a reply wait in the library's queue, where a poll of the
            // socket cannot see them.
            next = xcb_poll_for_queued_event;
        }
    }

    // Moves the accumulated damage out and notes whether any of it lies on the monitor.
    void take_damage() {
        auto* c = connection_.get();
        // Moves all damage into region_ and clears it on the server, so each change is reported
        // once.
        xcb_damage_subtract(c, damage_, XCB_NONE, region_);
        Reply<xcb_xfixes_fetch_region_reply_t> region(
            xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, region_), nullptr));
        // A failed fetch counts as a change rather than risk missing one.
        if (!region) {
            changed_ = true;
            return;
        }
        const auto* rects = xcb_xfixes_fetch_region_rectangles(region.get());
        const int count = xcb_xfixes_fetch_region_rectangles_length(region.get());
        for (int i = 0; i < count; ++i)
            if (intersects(rects[i], monitor_)) {
                changed_ = true;
                return;
            }
    }

    // Starts far outside any monitor so the first real position counts as a move; halving
    // INT32_MIN leaves room to subtract cursor_reach without overflow.
    struct Point {
        std::int32_t x = INT32_MIN / 2;
        std::int32_t y = INT32_MIN / 2;
        friend bool operator==(const Point&, const Point&) = default;
    };

    // True when a cursor at p could reach into the monitor, by the margin cursor_reach.
    bool cursor_near_monitor(Point p) const {
        return p.x + cursor_reach > monitor_.x && p.x - cursor_reach < monitor_.x + monitor_.width &&
               p.y + cursor_reach > monitor_.y && p.y - cursor_reach < monitor_.y + monitor_.height;
    }

    // A move counts when the cursor was or is near the monitor, so leaving it also redraws; a
    // failed query leaves pointer_ as it was.
    void check_pointer() {
        auto* c = connection_.get();
        Reply<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_.root()), nullptr));
        if (!pointer) return;
        const Point now{pointer->root_x, pointer->root_y};
        if (now == pointer_) return;
        if (cursor_near_monitor(pointer_) || cursor_near_monitor(now)) changed_ = true;
        pointer_ = now;
    }

    // False when the monitor is gone; follows its position and size otherwise.
    bool check_monitor() {
        auto monitors = query_monitors(connection_);
        if (!monitors) return true;  // a failing query says nothing about the monitor
        auto now = find_monitor(*monitors, monitor_.name);
        // Found by its name atom; a missing name means the monitor is gone.
        if (!now) return false;
        // monitor_ follows the move, so later grabs read from the new origin; pool_size_ stays
        // until recreate_frame_pool.
        if (now->x != monitor_.x || now->y != monitor_.y || now->width != monitor_.width ||
            now->height != monitor_.height) {
            monitor_ = std::move(*now);
            changed_ = true;
        }
        return true;
    }

    void overlay_cursor(std::uint8_t* picture, std::uint32_t stride) {
        auto* c = connection_.get();
        Reply<xcb_xfixes_get_cursor_image_reply_t> cursor(
            xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
        // No cursor is drawn when the request fails.
        if (!cursor) return;
        CursorImage image;
        // Pointer position minus hotspot gives the image's top-left, then the monitor origin is
        // taken off: pointer (2000, 50), hotspot (4, 4), monitor at (1920, 0) gives (76, 46).
        image.left = cursor->x - cursor->xhot - monitor_.x;
        image.top = cursor->y - cursor->yhot - monitor_.y;
        image.width = cursor->width;
        image.height = cursor->height;
        image.argb = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
        // Clipped to the grabbed area, pool_size_.
        draw_cursor(picture, pool_size_.width, pool_size_.height, stride, image);
    }

    const Connection& connection_;
    MonitorDescription monitor_;
    // First event codes of DAMAGE and XFixes, taken from the device.
    std::uint8_t damage_event_;
    std::uint8_t xfixes_event_;
    Size pool_size_;
    std::shared_ptr<ShmPool> pool_;
    xcb_damage_damage_t damage_ = 0;
    xcb_xfixes_region_t region_ = 0;
    // Minimum spacing of frames, from the options or 60 per second.
    std::chrono::nanoseconds interval_ = default_update_interval;
    bool draw_cursor_ = true;
    // A change waits for delivery; set by damage on the monitor, cursor and pointer moves near it,
    // monitor moves and start.
    bool changed_ = false;
    // The picture being delivered only repeats the last one, for a still screen.
    bool repeat_ = false;
    // Set by RandR events; makes the next pump check the monitor.
    bool screen_changed_ = false;
    // The monitor is gone; pump and wakeup_time stop scheduling.
    bool closed_ = false;
    // Earliest time the next frame may be offered.
    Clock::time_point next_frame_{};
    // Time of the last accepted offer, from which the still-picture wait runs.
    Clock::time_point last_delivery_{};
    Clock::time_point next_monitor_check_{};
    Clock::time_point next_pointer_check_{};
    // Last pointer position seen by check_pointer.
    Point pointer_;
};

// Owns the connection and lends it to every source it makes; whether capture works is settled once
// in the constructor.
class X11Device final : public CaptureDevice {
public:
    explicit X11Device(Connection connection) : connection_(std::move(connection)) { supported_ = negotiate(); }

    // The monitor is looked up afresh by its name atom; one no longer listed gives monitor_gone.
    std::expected<std::unique_ptr<FrameSource>, Error> create_item(Monitor monitor) override {
        auto monitors = query_monitors(connection_);
        if (!monitors) return std::unexpected(make_error(ErrorKind::other, std::move(monitors.error())));
        auto found = find_monitor(*monitors, static_cast<xcb_atom_t>(monitor.id));
        if (!found) return std::unexpected(make_error(ErrorKind::monitor_gone));
        return std::make_unique<X11Source>(connection_, std::move(*found), damage_event_, xfixes_event_);
    }

    bool capture_supported() override { return supported_; }
    // No border is ever drawn around a grabbed monitor.
    bool border_toggle_supported() override { return true; }

private:
    // Every extension the capture needs, at the versions it uses, and a 32-bit BGRX visual.
    bool negotiate() {
        auto* c = connection_.get();
        // All four extensions must be present before any of their requests is sent.
        for (auto* extension : {&xcb_shm_id, &xcb_damage_id, &xcb_xfixes_id, &xcb_randr_id}) {
            const auto* data = xcb_get_extension_data(c, extension);
            if (data == nullptr || data->present == 0) return false;
        }
        // Event codes of these extensions start at their first_event.
        damage_event_ = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
        xfixes_event_ = xcb_get_extension_data(c, &xcb_xfixes_id)->first_event;
        // Each version request must get a reply; XFixes must report major 2 or more and RandR 1.5
        // or more.
        Reply<xcb_xfixes_query_version_reply_t> xfixes(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
        Reply<xcb_damage_query_version_reply_t> damage(
            xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        Reply<xcb_randr_query_version_reply_t> randr(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        Reply<xcb_shm_query_version_reply_t> shm(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
        if (!xfixes || xfixes->major_version < 2 || !damage || !shm) return false;
        if (!randr || randr->major_version < 1 || (randr->major_version == 1 && randr->minor_version < 5)) return false;

        const auto* setup = xcb_get_setup(c);
        // Image bytes must come least-significant first, so each 32-bit pixel is stored low byte
        // first.
        if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
        const auto& screen = connection_.screen();
        if (screen.root_depth != 24 && screen.root_depth != 32) return false;
        // The first pixmap format with the root's depth decides: it must use 32 bits per pixel,
        // the four bytes per pixel grab assumes.
        for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it))
            if (it.data->depth == screen.root_depth) return it.data->bits_per_pixel == 32;
        return false;
    }

    Connection connection_;
    std::uint8_t damage_event_ = 0;
    std::uint8_t xfixes_event_ = 0;
    bool supported_ = false;
};

}  // namespace

// Only failing to open the connection is an error; a server lacking what capture needs still
// yields a device whose capture_supported is false.
std::expected<std::unique_ptr<CaptureDevice>, Error> create_capture_device() {
    auto connection = Connection::open();
    if (!connection) return std::unexpected(make_error(ErrorKind::other, std::move(connection.error())));
    return std::make_unique<X11Device>(std::move(*connection));
}

}  // namespace capture::x11
