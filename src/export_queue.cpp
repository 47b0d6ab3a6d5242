/*
 * Runs clip exports one at a time. wait_turn suspends a coroutine until it holds the turn, and the
 * Turn it returns passes the turn on when destroyed. Waiters resume in arrival order. busy_ and
 * waiting_ are shared between threads under mutex_.
 */
#include "export_queue.h"

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace reelkeeper {

asio::awaitable<ExportQueue::Turn> ExportQueue::wait_turn() {
    auto executor = co_await asio::this_coro::executor;
    // When the queue is idle the handler is posted at once. Otherwise it is parked, so resuming
    // always goes through the coroutine's executor and never runs inside this call.
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [this, executor](auto handler) {
            std::unique_lock lock(mutex_);
            if (!busy_) {
                busy_ = true;
                lock.unlock();
                asio::post(executor, std::move(handler));
                return;
            }
            waiting_.push_back(
                [executor, waiter = std::move(handler)]() mutable { asio::post(executor, std::move(waiter)); });
        },
        asio::use_awaitable);
    // busy_ stays true while the turn goes from one export straight to the next; pass_on clears it
    // only when no one waits.
    co_return Turn(this);
}

void ExportQueue::pass_on() {
    std::move_only_function<void()> next;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            busy_ = false;
            return;
        }
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    // The next waiter is resumed outside the lock; this only posts its handler.
    next();
}

}  // namespace reelkeeper
