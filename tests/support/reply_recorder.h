#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <shell/app.h>
#include <shell/invoke.h>

namespace reelkeeper::test {

// What a call was answered with: a value or an error text, and the thread the answer came on.
struct CallAnswer {
    std::optional<shell::Json> value;
    std::optional<std::string> error;
    std::thread::id thread;

    bool ok() const { return value.has_value(); }
};

// Keeps every answer that reaches it, from any thread, in the order they came. It keeps more
// than one so that a test sees a call answered twice.
class ReplyRecorder final : public shell::Reply::Sink {
public:
    void resolve(shell::Json value) override { keep({std::move(value), std::nullopt, std::this_thread::get_id()}); }
    void reject(std::string error) override { keep({std::nullopt, std::move(error), std::this_thread::get_id()}); }

    std::vector<CallAnswer> answers() const {
        std::lock_guard lock(mutex_);
        return answers_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return answers_.size();
    }
    std::optional<CallAnswer> first() const {
        std::lock_guard lock(mutex_);
        if (answers_.empty()) return std::nullopt;
        return answers_.front();
    }
    // The first answer, once there is one; none when the limit passes without.
    std::optional<CallAnswer> wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return !answers_.empty(); })) return std::nullopt;
        return answers_.front();
    }

private:
    void keep(CallAnswer answer) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<CallAnswer> answers_;
};

inline std::pair<shell::Reply, std::shared_ptr<ReplyRecorder>> recorded_reply() {
    auto recorder = std::make_shared<ReplyRecorder>();
    return {shell::Reply(recorder), recorder};
}

// A call as the bridge hands it over after the permission check: from the page of window "main",
// with the given grant, its answer recorded.
struct RecordedCall {
    shell::Invoke invoke;
    std::shared_ptr<ReplyRecorder> reply;
};

inline RecordedCall recorded_call(std::shared_ptr<shell::AppHandle> app, std::string command,
                                  shell::InvokePayload payload,
                                  std::optional<shell::ResolvedPermission> grant = std::nullopt) {
    auto [reply, recorder] = recorded_reply();
    shell::Invoke invoke{std::move(command), std::move(payload), std::move(reply),
                         shell::WebviewRef("main", std::move(app)), std::move(grant)};
    return {std::move(invoke), std::move(recorder)};
}

}  // namespace reelkeeper::test
