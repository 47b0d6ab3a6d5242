/*
 * Runs coroutines on a thread pool whose size is either requested or, for zero, at least two and
 * the hardware's thread count if larger. spawn starts a task on the pool and turns any exception
 * that escapes it into a call to fatal. Destruction stops the pool and then joins its threads.
 * sleep_for suspends the calling coroutine on a steady timer.
 */
#include "shell/runtime.h"

#include <algorithm>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "shell/fatal.h"

namespace shell {
namespace {

std::size_t pool_size(unsigned requested) {
    if (requested != 0) return requested;
    // hardware_concurrency can report 0 when unknown, so requesting 0 on such a machine gives 2,
    // and on one reporting 8 gives 8.
    return std::max(2u, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime(unsigned threads) : pool_(pool_size(threads)) {}

Runtime::~Runtime() {
    // Stopping first makes idle threads return, so the join that follows does not wait for work
    // still queued.
    pool_.stop();
    pool_.join();
}

asio::any_io_executor Runtime::executor() { return pool_.get_executor(); }

void Runtime::spawn(std::function<asio::awaitable<void>()> task) {
    asio::co_spawn(pool_.get_executor(), std::move(task), [](std::exception_ptr fault) {
        if (!fault) return;
        try {
            std::rethrow_exception(fault);
        } catch (const std::exception& e) {
            fatal(std::string("fault in a spawned task: ") + e.what());
        } catch (...) {
            fatal("fault in a spawned task");
        }
    });
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace shell
