/*
 * Implements ThreadControl: a nonblocking eventfd serves as the capture thread's quit queue, and
 * the error and result slots it shares with the join handle sit under one mutex. Also provides
 * fatal, which prints a message and aborts.
 */
#include "thread_control.h"

#include <sys/eventfd.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace capture {

ThreadControl::~ThreadControl() {
    if (queue_fd_ >= 0) ::close(queue_fd_);
}

bool ThreadControl::open_queue() {
    std::lock_guard lock(mutex_);
    queue_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // A failed eventfd leaves the queue closed, so post_quit keeps answering no_queue_yet.
    queue_open_ = queue_fd_ >= 0;
    return queue_open_;
}

void ThreadControl::close_queue() {
    std::lock_guard lock(mutex_);
    // This only stops posting; the descriptor itself is closed only by the destructor.
    queue_open_ = false;
}

bool ThreadControl::take_quit() {
    std::uint64_t count = 0;
    // The read takes the whole counter and resets it, so several quits posted before one read
    // count as one; with nothing posted the nonblocking read fails and gives false.
    return ::read(queue_fd_, &count, sizeof count) == sizeof count && count > 0;
}

PostResult ThreadControl::post_quit() {
    std::lock_guard lock(mutex_);
    // Checked under the same mutex that close_queue takes, so no write lands after the queue is
    // closed.
    if (!queue_open_) return PostResult::no_queue_yet;
    const std::uint64_t one = 1;
    return ::write(queue_fd_, &one, sizeof one) == sizeof one ? PostResult::posted : PostResult::failed;
}

void ThreadControl::keep_error(Error error) {
    std::lock_guard lock(mutex_);
    kept_error_ = std::move(error);
}

std::optional<Error> ThreadControl::kept_error() {
    std::lock_guard lock(mutex_);
    return kept_error_;
}

void ThreadControl::mark_finished(std::optional<Error> result) {
    {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
    }
    finished_.store(true);
}

std::optional<Error> ThreadControl::result() {
    std::lock_guard lock(mutex_);
    return result_;
}

void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace capture
