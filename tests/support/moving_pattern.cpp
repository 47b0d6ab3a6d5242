/*
 * Draws numbered frames of a FramePattern onto the X root window through a shared-memory image.
 * The constructor connects, then creates and attaches a private SysV segment and a graphics
 * context. start runs a thread that draws each number into the segment, puts it on screen, waits
 * for the server and sleeps until the next tick. drawn_ holds one past the number last shown, and
 * rate_ holds the measured updates per second. stop clears running_ and joins the thread, and the
 * destructor calls it before disconnecting.
 */
#include "moving_pattern.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

struct MovingPattern::Impl {
    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_gcontext_t gc = 0;
    xcb_shm_seg_t segment = 0;
    std::uint8_t* picture = nullptr;
    int width = 0;
    int height = 0;
};

MovingPattern::MovingPattern(const std::string& display, int width, int height, int frames_per_second)
    : impl_(new Impl), pattern_(width, height), frames_per_second_(frames_per_second) {
    auto& m = *impl_;
    m.connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(m.connection) != 0) throw std::runtime_error("pattern: cannot connect");
    m.screen = xcb_setup_roots_iterator(xcb_get_setup(m.connection)).data;
    m.width = width;
    m.height = height;
    // Four bytes per pixel; run passes the same width * 4 as the row stride to draw.
    const std::size_t bytes = std::size_t(width) * height * 4;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    m.picture = static_cast<std::uint8_t*>(shmat(id, nullptr, 0));
    m.segment = xcb_generate_id(m.connection);
    xcb_shm_attach(m.connection, m.segment, static_cast<std::uint32_t>(id), 0);
    m.gc = xcb_generate_id(m.connection);
    xcb_create_gc(m.connection, m.gc, m.screen->root, 0, nullptr);
    // This round trip makes sure the server has attached the segment before IPC_RMID marks it for
    // removal. The memory stays until the last detach.
    std::free(xcb_get_input_focus_reply(m.connection, xcb_get_input_focus(m.connection), nullptr));
    shmctl(id, IPC_RMID, nullptr);
}

MovingPattern::~MovingPattern() {
    stop();
    xcb_disconnect(impl_->connection);
    shmdt(impl_->picture);
    delete impl_;
}

void MovingPattern::start() {
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void MovingPattern::stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
}

void MovingPattern::run() {
    auto& m = *impl_;
    const auto period = std::chrono::nanoseconds(1'000'000'000 / frames_per_second_);
    const auto begin = std::chrono::steady_clock::now();
    auto next = begin;
    // Numbering starts from drawn_, so a start after stop continues the count rather than going
    // back to 0.
    const std::uint32_t first = drawn_.load();
    std::uint32_t number = first;
    while (running_) {
        pattern_.draw(number, m.picture, m.width * 4);
        xcb_shm_put_image(m.connection, m.screen->root, m.gc, static_cast<std::uint16_t>(m.width),
                          static_cast<std::uint16_t>(m.height), 0, 0, static_cast<std::uint16_t>(m.width),
                          static_cast<std::uint16_t>(m.height), 0, 0, m.screen->root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP,
                          0, m.segment, 0);
        // The server has drawn it (and no grab can see half of it) before the picture changes.
        std::free(xcb_get_input_focus_reply(m.connection, xcb_get_input_focus(m.connection), nullptr));
        drawn_ = ++number;
        next += period;
        // A late frame is not made up for: the next one follows at once and the pace goes on.
        const auto now = std::chrono::steady_clock::now();
        if (next < now) next = now;
        std::this_thread::sleep_until(next);
        // Averaged over the whole run since begin, e.g. 600 frames in 10.2 s gives about 58.8.
        rate_ = static_cast<double>(number - first) /
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
}
