/*
 * Paints a scrolling test picture onto the root window of an X display from a background thread.
 * The constructor connects, builds a texture twice the screen width in a System V shared-memory
 * segment, attaches that segment to the server with MIT-SHM and makes a graphics context. start
 * runs run on a thread, which every 1/60 s copies a screen-wide slice of the texture, taken at a
 * growing horizontal offset, onto the root and keeps the achieved rate in rate_. stop clears the
 * flag and joins; the destructor calls it before disconnecting and detaching the segment.
 */
#include "moving_pattern.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <sys/ipc.h>
#include <sys/shm.h>

// Held behind impl_, so the header includes no XCB headers.
struct MovingPattern::Impl {
    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_gcontext_t gc = 0;
    xcb_shm_seg_t segment = 0;
    std::uint8_t* texture = nullptr;
    int width = 0;
    int height = 0;
    // Twice width, so a slice starting at any offset below width still has width columns to its
    // right.
    int texture_width = 0;
};

MovingPattern::MovingPattern(const std::string& display, int width, int height) : impl_(new Impl) {
    auto& m = *impl_;
    m.connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(m.connection) != 0) throw std::runtime_error("pattern: cannot connect");
    m.screen = xcb_setup_roots_iterator(xcb_get_setup(m.connection)).data;
    m.width = width;
    m.height = height;
    m.texture_width = width * 2;
    // 4 bytes per pixel; e.g. 1280x800 gives 2560 * 800 * 4 = 8,192,000 bytes.
    const std::size_t bytes = std::size_t(m.texture_width) * height * 4;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    m.texture = static_cast<std::uint8_t*>(shmat(id, nullptr, 0));
    // Colour bars, gradients and fine detail, like a broadcast test card, repeating once across.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < m.texture_width; ++x) {
            std::uint8_t* p = m.texture + (std::size_t(y) * m.texture_width + x) * 4;
            // The picture repeats with period width, so the slice shown at any offset stays
            // continuous.
            const int u = x % width;
            // Bar index 0..7; e.g. width 1280, u = 500 gives 500 * 8 / 1280 = 3.
            const int bar = u * 8 / width;
            // A checkerboard of 4x4-pixel cells, only in the bottom quarter of the picture.
            const bool fine = ((u / 4 + y / 4) % 2) == 0 && y > height * 3 / 4;
            // Bits 0, 1 and 2 of the bar index pick a high or low value for the three channels,
            // each with a small ramp added so no bar is flat.
            p[0] = static_cast<std::uint8_t>(fine ? 255 : ((bar & 1) ? 220 : 20) + (y * 35 / height));
            p[1] = static_cast<std::uint8_t>(fine ? 255 : ((bar & 2) ? 220 : 20) + ((u * 7) % 30));
            p[2] = static_cast<std::uint8_t>(fine ? 0 : ((bar & 4) ? 220 : 20) + static_cast<int>(30 * std::sin(u * 0.05)));
            p[3] = 255;
        }
    m.segment = xcb_generate_id(m.connection);
    xcb_shm_attach(m.connection, m.segment, static_cast<std::uint32_t>(id), 0);
    m.gc = xcb_generate_id(m.connection);
    xcb_create_gc(m.connection, m.gc, m.screen->root, 0, nullptr);
    // A GetInputFocus round trip, so the server has handled the attach before the segment is
    // marked for removal below.
    std::free(xcb_get_input_focus_reply(m.connection, xcb_get_input_focus(m.connection), nullptr));
    // Once marked, the segment is freed after both this process and the server have detached it.
    shmctl(id, IPC_RMID, nullptr);
}

MovingPattern::~MovingPattern() {
    // Joins the drawing thread first, so it never uses the connection after the disconnect.
    stop();
    xcb_disconnect(impl_->connection);
    shmdt(impl_->texture);
    delete impl_;
}

void MovingPattern::start() {
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void MovingPattern::stop() {
    // Without a running thread joinable is false, so calling this before start or twice only
    // clears the flag.
    running_ = false;
    if (thread_.joinable()) thread_.join();
}

void MovingPattern::run() {
    auto& m = *impl_;
    // 1,000,000,000 / 60 = 16,666,666 ns.
    const auto period = std::chrono::nanoseconds(1'000'000'000 / 60);
    const auto begin = std::chrono::steady_clock::now();
    auto next = begin;
    long frames = 0;
    while (running_) {
        // 6 pixels per frame, wrapping at width; e.g. width 1280: frame 213 gives 1278, frame 214
        // gives 1284 % 1280 = 4.
        const int offset = static_cast<int>((frames * 6) % m.width);
        xcb_shm_put_image(m.connection, m.screen->root, m.gc, static_cast<std::uint16_t>(m.texture_width),
                          static_cast<std::uint16_t>(m.height), static_cast<std::uint16_t>(offset), 0,
                          static_cast<std::uint16_t>(m.width), static_cast<std::uint16_t>(m.height), 0, 0,
                          m.screen->root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, m.segment, 0);
        // Wait for the server to have drawn it before the next one.
        std::free(xcb_get_input_focus_reply(m.connection, xcb_get_input_focus(m.connection), nullptr));
        ++frames;
        // Deadlines step from begin by a fixed period, so a late frame gets a shorter sleep
        // instead of drifting; if already past, sleep_until returns at once.
        next += period;
        std::this_thread::sleep_until(next);
        // Average over the whole run since begin, not the rate of the last frame.
        rate_ = static_cast<double>(frames) /
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
}
