#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <shell/app.h>
#include <shell/runtime.h>
#include <shell/sidecar.h>

#include "replay_buffer_windows.h"

namespace reelkeeper::test {

// One runtime for the whole test program: a runtime must never be torn down by its own worker.
inline shell::Runtime& replay_runtime() {
    static shell::Runtime runtime(2);
    return runtime;
}

// An application with the real runner plugin, a real runtime and a log of emitted events.
class ReplayFakeApp final : public shell::AppHandle {
public:
    struct Emitted {
        std::string event;
        shell::Json payload;
    };

    explicit ReplayFakeApp(std::filesystem::path executable) : executable_(std::move(executable)) {}

    const shell::StateRegistry& states() const override { return registry_; }
    const shell::AppContext& context() const override { return context_; }
    shell::Runtime& runtime() override { return replay_runtime(); }
    void emit(std::string_view event, const shell::Json& payload) override {
        std::lock_guard lock(mutex_);
        emitted_.push_back({std::string(event), payload});
    }
    void run_on_main_thread(std::function<void()> work) override { work(); }
    shell::Window* window(std::string_view) override { return nullptr; }
    shell::Plugin* plugin(std::string_view name) override { return name == "shell" ? &shell_ : nullptr; }
    void exit(int) override {}
    std::filesystem::path executable_path() const override { return executable_; }

    std::vector<Emitted> emitted() const {
        std::lock_guard lock(mutex_);
        return emitted_;
    }

private:
    std::filesystem::path executable_;
    shell::StateRegistry registry_;
    shell::AppContext context_;
    shell::plugins::ShellPlugin shell_;
    mutable std::mutex mutex_;
    std::vector<Emitted> emitted_;
};

struct SaveAnswer {
    std::expected<ClipSaved, std::string> result;
    std::size_t events_at_answer = 0;  // events the application had seen when the task answered
};

// Starts the clip export on the runtime; the future answers when the task has.
inline std::future<SaveAnswer> start_save(ReplayFakeApp& app, ReplayBufferState& state, std::string output_dir) {
    auto promise = std::make_shared<std::promise<SaveAnswer>>();
    auto future = promise->get_future();
    asio::co_spawn(replay_runtime().executor(), save_replay_clip(app, state, std::move(output_dir)),
                   [promise, &app](std::exception_ptr fault, std::expected<ClipSaved, std::string> result) {
                       if (fault) {
                           promise->set_exception(fault);
                           return;
                       }
                       promise->set_value({std::move(result), app.emitted().size()});
                   });
    return future;
}

}  // namespace reelkeeper::test
