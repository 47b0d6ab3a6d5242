/*
 * Hands a response body from the transport's thread to the page's reads, one answer per read.
 * append and finish store what arrived and, when a read is waiting, build its answer with take
 * under the lock. send then delivers that answer outside the lock, first firing on_drained for a
 * last answer or on_room otherwise. close drops everything and fails a waiting read.
 */
#include "response_body.h"

#include <utility>

#include "transfer.h"

namespace shell::plugins {

void ResponseBody::set_on_drained(std::function<void()> on_drained) {
    std::lock_guard lock(mutex_);
    on_drained_ = std::move(on_drained);
}

ResponseBody::Answer ResponseBody::take(Reply reply) {
    // Data comes before the end: bytes still held are answered first, and only the next read gets
    // the error or null, so data followed by finish(error) gives the bytes, then the error.
    Answer answer{std::move(reply), std::nullopt, std::nullopt, false};
    if (!arrived_.empty()) {
        answer.value = Json::binary(std::exchange(arrived_, Bytes()));
    } else if (error_) {
        answer.error = *error_;
        answer.drained = true;
    } else {
        answer.value = nullptr;
        answer.drained = true;
    }
    return answer;
}

void ResponseBody::send(Answer answer) {
    // An empty reply means no read was waiting, so there is nothing to answer.
    if (!answer.reply) return;
    // Let go first: a page that reads again right after the last answer must find no body.
    if (answer.drained) {
        std::function<void()> drained;
        {
            std::lock_guard lock(mutex_);
            // It is moved out under the lock so it runs at most once, and called outside the lock
            // so it may reach back into this body.
            drained = std::move(on_drained_);
        }
        if (drained) drained();
    } else if (on_room_) {
        on_room_();
    }
    if (answer.error) answer.reply->reject(*answer.error);
    else answer.reply->resolve(std::move(*answer.value));
}

bool ResponseBody::has_room() const {
    std::lock_guard lock(mutex_);
    // A cancelled body counts as having room, so the transfer is not held waiting for a reader
    // that will not come.
    return cancelled_ || arrived_.size() < window_;
}

bool ResponseBody::append(std::string_view data) {
    Answer answer;
    // After close, data is dropped but reported as taken, so the transfer does not pause on a body
    // nobody reads.
    if (cancelled_) return true;
    {
        std::lock_guard lock(mutex_);
        if (arrived_.size() >= window_) return false;
        arrived_.insert(arrived_.end(), data.begin(), data.end());
        if (!waiting_) return true;
        answer = take(std::move(*waiting_));
        waiting_.reset();
    }
    send(std::move(answer));
    return true;
}

void ResponseBody::finish(std::optional<Error> error) {
    Answer answer;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        error_ = std::move(error);
        if (!waiting_) return;
        answer = take(std::move(*waiting_));
        waiting_.reset();
    }
    send(std::move(answer));
}

void ResponseBody::read(Reply reply) {
    Answer answer;
    {
        std::lock_guard lock(mutex_);
        // Only one read may wait at a time; a second read is refused at once.
        if (waiting_) return reply.reject(make_error(ErrorKind::body_being_read));
        if (arrived_.empty() && !ended_) {
            waiting_ = std::move(reply);
            return;
        }
        answer = take(std::move(reply));
    }
    send(std::move(answer));
}

void ResponseBody::close() {
    // This is set before the lock is taken so that a concurrent append stops keeping data; on_room
    // then wakes the transfer so it notices the cancel.
    cancelled_ = true;
    std::optional<Reply> waiting;
    {
        std::lock_guard lock(mutex_);
        arrived_ = Bytes();
        on_drained_ = nullptr;
        waiting = std::exchange(waiting_, std::nullopt);
    }
    if (on_room_) on_room_();
    if (waiting) waiting->reject(make_error(ErrorKind::request_cancelled));
}

}  // namespace shell::plugins
