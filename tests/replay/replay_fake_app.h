#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <shell/app.h>
#include <shell/runtime.h>
#include <shell/sidecar.h>
#include <asio/co_spawn.hpp>

#include "clip_export.h"
#include "fake_app.h"
#include "ffmpeg_concat.h"
#include "replay_buffer_windows.h"

namespace reelkeeper::test {

// An application with the real runner plugin beside the given executable.
class ReplayFakeApp final : public FakeApp {
public:
    explicit ReplayFakeApp(std::expected<std::filesystem::path, shell::Error> executable)
        : FakeApp(std::move(executable)) {
        add_plugin("shell", shell_);
    }

private:
    shell::plugins::ShellPlugin shell_;
};

struct SaveAnswer {
    std::expected<ClipSaved, std::string> result;
    std::size_t events_at_answer = 0;  // events the application had seen when the task answered
};

// Starts the clip export on the runtime; the future answers when the task has.
inline std::future<SaveAnswer> start_save(ReplayFakeApp& app, ReplayBufferState& state, std::string output_dir) {
    auto promise = std::make_shared<std::promise<SaveAnswer>>();
    auto future = promise->get_future();
    asio::co_spawn(shared_runtime().executor(), save_replay_clip(app, state, std::move(output_dir)),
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
