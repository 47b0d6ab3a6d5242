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

#include <shell/app.h>
#include <shell/context.h>
#include <shell/invoke.h>
#include <shell/runtime.h>
#include <shell/state.h>

namespace reelkeeper::test {

// One runtime for every fake application of the process: a task may hold the last reference to
// its application, and a runtime must not be torn down from one of its own workers.
inline shell::Runtime& shared_runtime() {
    static shell::Runtime runtime(2);
    return runtime;
}

// An application with states and a real async runtime, and nothing else.
class FakeApp final : public shell::AppHandle {
public:
    shell::StateRegistry registry;

    const shell::StateRegistry& states() const override { return registry; }
    const shell::AppContext& context() const override { return context_; }
    shell::Runtime& runtime() override { return shared_runtime(); }
    void emit(std::string_view, const shell::Json&) override {}
    void run_on_main_thread(std::function<void()> work) override { work(); }
    shell::Window* window(std::string_view) override { return nullptr; }
    shell::Plugin* plugin(std::string_view) override { return nullptr; }
    void exit(int) override {}
    std::filesystem::path executable_path() const override { return "/nonexistent/marrowfin-reelkeeper"; }

private:
    shell::AppContext context_;
};

// Keeps what a call was answered with, and on which thread.
class RecordedReply final : public shell::Reply::Sink {
public:
    struct Answer {
        bool resolved = false;
        shell::Json value;   // when resolved
        std::string error;   // when rejected
        std::thread::id thread;
    };

    void resolve(shell::Json value) override { keep({true, std::move(value), {}, std::this_thread::get_id()}); }
    void reject(std::string error) override { keep({false, {}, std::move(error), std::this_thread::get_id()}); }

    std::optional<Answer> answer() const {
        std::lock_guard lock(mutex_);
        return answer_;
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    std::optional<Answer> wait(std::chrono::seconds limit = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return answer_.has_value(); });
        return answer_;
    }

private:
    void keep(Answer answer) {
        std::lock_guard lock(mutex_);
        ++count_;
        answer_ = std::move(answer);
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::optional<Answer> answer_;
    int count_ = 0;
};

struct Call {
    shell::Invoke invoke;
    std::shared_ptr<RecordedReply> reply;
};

inline Call make_call(std::shared_ptr<FakeApp> app, std::string command, shell::InvokePayload payload) {
    auto reply = std::make_shared<RecordedReply>();
    shell::Invoke invoke{std::move(command), std::move(payload), shell::Reply(reply),
                         shell::WebviewRef("main", std::move(app)), std::nullopt};
    return {std::move(invoke), std::move(reply)};
}

}  // namespace reelkeeper::test
