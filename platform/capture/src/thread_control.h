#pragma once

#include "capture/capture.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace capture {

// What the capture thread shares with its join handle: its message queue (an eventfd that
// counts posted quit messages), whether it has ended, and its result.
class ThreadControl {
public:
    explicit ThreadControl(std::uint64_t id) : id_(id) {}
    ~ThreadControl();
    ThreadControl(const ThreadControl&) = delete;
    ThreadControl& operator=(const ThreadControl&) = delete;

    std::uint64_t id() const noexcept { return id_; }

    // Called by the capture thread itself.
    bool open_queue();
    void close_queue();
    int queue_fd() const noexcept { return queue_fd_; }
    // True when a quit message was posted since the last call.
    bool take_quit();
    void keep_error(Error error);  // replaces one kept earlier
    std::optional<Error> kept_error();
    void mark_finished(std::optional<Error> result);

    PostResult post_quit();
    bool finished() const noexcept { return finished_.load(); }
    std::optional<Error> result();

    // Grabs left out because every buffer was still on its way to the encoder.
    void count_skipped_grab() noexcept { skipped_grabs_.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t skipped_grabs() const noexcept { return skipped_grabs_.load(std::memory_order_relaxed); }

private:
    std::uint64_t id_;
    std::mutex mutex_;
    int queue_fd_ = -1;
    bool queue_open_ = false;
    std::optional<Error> kept_error_;
    std::optional<Error> result_;
    std::atomic<bool> finished_{false};
    std::atomic<std::uint64_t> skipped_grabs_{0};
};

[[noreturn]] void fatal(const std::string& message);

}  // namespace capture
