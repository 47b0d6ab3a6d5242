#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <shell/app.h>
#include <shell/invoke.h>
#include <asio/awaitable.hpp>

#include "capture_windows.h"
#include "clip_export.h"
#include "replay_buffer_windows.h"

namespace reelkeeper {

// The bodies behind the page's commands. The program uses the recorder's and the replay
// buffer's own; tests put in their own to see what decoding hands over.
struct CommandBodies {
    std::function<std::expected<std::vector<MonitorInfo>, std::string>()> list_monitors;
    std::function<std::expected<std::string, std::string>(RecordingState&, std::optional<std::uint64_t>,
                                                          std::optional<std::uint32_t>, const std::string&)>
        start_recording;
    std::function<std::expected<void, std::string>(RecordingState&)> stop_recording;
    std::function<bool(RecordingState&)> recording_active;
    std::function<std::expected<void, std::string>(ReplayBufferState&, std::optional<std::uint64_t>,
                                                   std::optional<std::uint32_t>, std::uint32_t, const std::string&)>
        start_replay_buffer;
    std::function<std::expected<void, std::string>(ReplayBufferState&)> stop_replay_buffer;
    std::function<bool(ReplayBufferState&)> replay_buffer_active;
    std::function<asio::awaitable<std::expected<ClipSaved, std::string>>(shell::AppHandle&, ReplayBufferState&,
                                                                         std::string)>
        save_replay_clip;
};

const CommandBodies& program_command_bodies();

// The command handler of the bridge: true when the name is one of the nine commands, whatever
// the outcome; false, unanswered, for any other name.
bool dispatch_command(shell::Invoke& call);
bool dispatch_command_to(const CommandBodies& bodies, shell::Invoke& call);

}  // namespace reelkeeper
