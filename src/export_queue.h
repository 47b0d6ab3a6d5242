#pragma once

#include <asio/awaitable.hpp>

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace reelkeeper {

// Lets clip exports run one after another; a waiting export is suspended, not blocking a thread.
class ExportQueue {
public:
    class Turn {
    public:
        explicit Turn(ExportQueue* queue) : queue_(queue) {}
        Turn(Turn&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn() {
            if (queue_) queue_->pass_on();
        }

    private:
        ExportQueue* queue_;
    };

    // Resumes once every earlier export's turn has ended.
    asio::awaitable<Turn> wait_turn();

private:
    void pass_on();

    std::mutex mutex_;
    bool busy_ = false;
    std::deque<std::move_only_function<void()>> waiting_;
};

}  // namespace reelkeeper
