#pragma once

#include <chrono>
#include <functional>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

namespace shell {

// The async runtime: a pool of worker threads with timers, started with the application.
class Runtime {
public:
    explicit Runtime(unsigned threads = 0);  // 0: one per core, at least two
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor executor();

    // Starts a task nobody awaits: it runs to its end on the workers and cannot be cancelled.
    // A fault escaping the task is fatal.
    void spawn(std::function<asio::awaitable<void>()> task);

private:
    asio::thread_pool pool_;
};

// Suspends the calling coroutine without holding a worker thread.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace shell
