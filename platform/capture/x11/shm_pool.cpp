/*
 * Keeps a bounded set of System V shared-memory segments, each attached to the X server, for
 * pictures to be grabbed into. acquire hands one out as a shared pointer whose deleter brings it
 * back through give_back, from whichever thread drops it last, so the mutex guards every list and
 * count. After resize, segments of the old size are queued in retired_ and their server-side
 * detach is sent at the next acquire, resize or close. close ends all use of the connection;
 * segments returned afterwards are only unmapped.
 */
#include "shm_pool.h"

#include "connection.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <cerrno>
#include <cstring>

namespace capture::x11 {

// Unmaps this process's view only; the server side is released separately through xcb_shm_detach.
ShmSegment::~ShmSegment() {
    if (address != nullptr) ::shmdt(address);
}

void ShmPool::close() {
    // In-flight segments are freed by their last holder; the server forgets every segment of a
    // connection when it closes.
    std::lock_guard lock(mutex_);
    for (const auto& segment : free_) xcb_shm_detach(connection_, segment->id);
    free_.clear();
    detach_retired();
    xcb_flush(connection_);
    // Cleared last, so give_back deletes returning segments and detach_retired sends nothing
    // afterwards.
    connection_ = nullptr;
}

std::expected<std::unique_ptr<ShmSegment>, std::string> ShmPool::create_segment() {
    const int shmid = ::shmget(IPC_PRIVATE, bytes_, IPC_CREAT | 0600);
    if (shmid < 0) return std::unexpected(std::string("shmget failed: ") + std::strerror(errno));
    auto segment = std::make_unique<ShmSegment>();
    void* address = ::shmat(shmid, nullptr, 0);
    // Nothing has the id attached yet, so it is removed at once.
    if (address == reinterpret_cast<void*>(-1)) {
        const int error = errno;
        ::shmctl(shmid, IPC_RMID, nullptr);
        return std::unexpected(std::string("shmat failed: ") + std::strerror(error));
    }
    segment->address = static_cast<std::uint8_t*>(address);
    segment->bytes = bytes_;
    segment->id = xcb_generate_id(connection_);
    xcb_generic_error_t* error = xcb_request_check(
        connection_, xcb_shm_attach_checked(connection_, segment->id, static_cast<std::uint32_t>(shmid), 0));
    // Marked for removal once both sides are attached: it goes when the last one detaches.
    ::shmctl(shmid, IPC_RMID, nullptr);
    // The segment is destroyed on return, unmapping it; with IPC_RMID already set, the memory then
    // goes away.
    if (error != nullptr) {
        std::string text = "MIT-SHM attach failed: " + error_text(error);
        std::free(error);
        return std::unexpected(std::move(text));
    }
    return segment;
}

std::expected<void, std::string> ShmPool::fill() {
    std::lock_guard lock(mutex_);
    // Stops at the first failure; segments made so far stay free and counted.
    while (live_ < capacity_) {
        auto created = create_segment();
        if (!created) return std::unexpected(std::move(created.error()));
        std::memset((*created)->address, 0, (*created)->bytes);
        free_.push_back(std::move(*created));
        ++live_;
    }
    return {};
}

std::expected<std::shared_ptr<ShmSegment>, std::string> ShmPool::acquire() {
    std::unique_ptr<ShmSegment> segment;
    {
        std::lock_guard lock(mutex_);
        // Creation happens outside the lock and live_ is raised after it succeeds; the deleter
        // holds only a weak pointer, so a segment released after the pool is gone is just deleted.
        detach_retired();
        if (!free_.empty()) {
            segment = std::move(free_.back());
            free_.pop_back();
        } else if (live_ >= capacity_) {
            // Success carrying null: every segment is out and no more may be made.
            return nullptr;
        }
    }
    if (!segment) {
        auto created = create_segment();
        if (!created) return std::unexpected(std::move(created.error()));
        segment = std::move(*created);
        std::lock_guard lock(mutex_);
        ++live_;
    }
    std::weak_ptr<ShmPool> pool = weak_from_this();
    return std::shared_ptr<ShmSegment>(segment.release(), [pool](ShmSegment* s) {
        if (auto alive = pool.lock()) alive->give_back(s);
        else delete s;
    });
}

void ShmPool::give_back(ShmSegment* segment) {
    std::lock_guard lock(mutex_);
    if (connection_ == nullptr) {
        delete segment;
        return;
    }
    // Only segments of the current size are reused; one made before a resize is queued for
    // detaching and no longer counted, which lets acquire make a replacement of the new size.
    if (segment->bytes == bytes_) {
        free_.emplace_back(segment);
        return;
    }
    retired_.push_back(segment->id);
    --live_;
    delete segment;
}

void ShmPool::resize(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    bytes_ = bytes;
    // Only free segments are retired here; ones that are out keep counting in live_ until they
    // come back.
    for (const auto& segment : free_) retired_.push_back(segment->id);
    live_ -= free_.size();
    free_.clear();
    detach_retired();
}

void ShmPool::detach_retired() {
    if (connection_ == nullptr) return;
    for (const auto id : retired_) xcb_shm_detach(connection_, id);
    retired_.clear();
}

}  // namespace capture::x11
