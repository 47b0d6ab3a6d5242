#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace capture::x11 {

// One System V shared-memory segment, attached to the server.
struct ShmSegment {
    std::uint8_t* address = nullptr;
    std::size_t bytes = 0;
    xcb_shm_seg_t id = 0;
    ShmSegment() = default;
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;
    ~ShmSegment();
};

// A fixed number of segments the server grabs into. A grabbed picture keeps its segment until
// the encoder has converted it, so frames reach the encoder without a copy; the segment then
// comes back here. While all of them are out, there is nothing to grab into.
class ShmPool : public std::enable_shared_from_this<ShmPool> {
public:
    ShmPool(xcb_connection_t* connection, std::size_t bytes, std::size_t capacity)
        : connection_(connection), bytes_(bytes), capacity_(capacity) {}
    // Makes every segment now and touches its pages, so the first grabs of a capture cost no
    // more than later ones. Capture thread only.
    std::expected<void, std::string> fill();
    // Capture thread only. Null while every segment is out.
    std::expected<std::shared_ptr<ShmSegment>, std::string> acquire();
    void resize(std::size_t bytes);
    // Detaches what is here and lets later returns free their segments; the connection is not
    // touched afterwards.
    void close();

private:
    void give_back(ShmSegment* segment);
    std::expected<std::unique_ptr<ShmSegment>, std::string> create_segment();
    void detach_retired();

    std::mutex mutex_;
    xcb_connection_t* connection_;
    std::size_t bytes_;
    std::size_t capacity_;
    std::size_t live_ = 0;  // segments that exist, here or out
    std::vector<std::unique_ptr<ShmSegment>> free_;
    std::vector<xcb_shm_seg_t> retired_;
};

}  // namespace capture::x11
