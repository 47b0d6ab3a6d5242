/*
 * Declares the saving of the replay buffer into one clip, and the event that announces it.
 * ClipSaved is both the returned result and the event's payload, serialized by to_json.
 */
#pragma once

#include "replay_buffer_windows.h"

#include <expected>
#include <string>

#include <shell/app.h>
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace reelkeeper {

struct ClipSaved {
    std::string output_path;
    friend bool operator==(const ClipSaved&, const ClipSaved&) = default;
};

nlohmann::json to_json(const ClipSaved& clip);  // {"output_path": ...}

inline constexpr const char* REPLAY_CLIP_SAVED_EVENT = "replay-clip-saved";

asio::awaitable<std::expected<ClipSaved, std::string>> save_replay_clip(shell::AppHandle& app, ReplayBufferState& state,
                                                                        std::string output_dir);

}  // namespace reelkeeper
