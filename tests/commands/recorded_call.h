/*
 * RecordedReply is a reply sink that keeps the latest answer, how many answers arrived and the id
 * of the thread that gave each one. A condition variable lets a test block until an answer exists.
 * make_call builds an invoke for the webview "main" of the given app, with a fresh RecordedReply
 * as its sink, and returns the invoke together with that reply.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "fake_app.h"

#include <shell/app.h>
#include <shell/invoke.h>

namespace reelkeeper::test {

// Keeps what a call was answered with, and on which thread.
class RecordedReply final : public shell::Reply::Sink {
public:
    // resolved tells which of value and error carries the outcome.
    struct Answer {
        bool resolved = false;
        shell::Json value;   // when resolved
        std::string error;   // when rejected
        std::thread::id thread;
    };

    // Both paths go through keep and stamp the calling thread's id, so tests can tell a runtime
    // worker's answer from one given on the test thread.
    void resolve(shell::Json value) override { keep({true, std::move(value), {}, std::this_thread::get_id()}); }
    void reject(std::string error) override { keep({false, {}, std::move(error), std::this_thread::get_id()}); }

    std::optional<Answer> answer() const {
        std::lock_guard lock(mutex_);
        return answer_;
    }
    // Counts every resolve and reject, so a second answer shows as 2 while answer_ keeps only the
    // newest.
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // Returns as soon as any answer is kept, or an empty optional after the limit (10 seconds by
    // default). The predicate also covers an answer that came before the wait began, and spurious
    // wakeups.
    std::optional<Answer> wait(std::chrono::seconds limit = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return answer_.has_value(); });
        return answer_;
    }

private:
    // Notifies while still holding the lock, after the count and the answer are both updated.
    void keep(Answer answer) {
        std::lock_guard lock(mutex_);
        ++count_;
        answer_ = std::move(answer);
        changed_.notify_all();
    }

    // Mutable because the const readers must lock the mutex and wait on the condition variable.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::optional<Answer> answer_;
    int count_ = 0;
};

struct Call {
    shell::Invoke invoke;
    std::shared_ptr<RecordedReply> reply;
};

// The app is moved into the webview reference, so the invoke shares ownership of the application.
// The reply is shared between the invoke's Reply and the returned Call.
inline Call make_call(std::shared_ptr<FakeApp> app, std::string command, shell::InvokePayload payload) {
    auto reply = std::make_shared<RecordedReply>();
    shell::Invoke invoke{std::move(command), std::move(payload), shell::Reply(reply),
                         shell::WebviewRef("main", std::move(app)), std::nullopt};
    return {std::move(invoke), std::move(reply)};
}

}  // namespace reelkeeper::test
