#pragma once

// Stands in for the replay module until it is built: the same names, and every command answers
// that it is not there yet.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <shell/app.h>

namespace reelkeeper {

struct ReplayBufferState {};

struct ClipSaved {
    std::string output_path;
};

inline nlohmann::json to_json(const ClipSaved& clip) { return {{"output_path", clip.output_path}}; }

inline constexpr const char* replay_not_built = "Der Replay-Buffer ist noch nicht eingebaut.";

inline std::expected<void, std::string> start_replay_buffer(ReplayBufferState&, std::optional<std::uint64_t>,
                                                            std::optional<std::uint32_t>, std::uint32_t,
                                                            const std::string&) {
    return std::unexpected(replay_not_built);
}

inline std::expected<void, std::string> stop_replay_buffer(ReplayBufferState&) {
    return std::unexpected(replay_not_built);
}

inline asio::awaitable<std::expected<ClipSaved, std::string>> save_replay_clip(shell::AppHandle&, ReplayBufferState&,
                                                                               std::string) {
    co_return std::unexpected("Das Speichern von Clips ist noch nicht eingebaut.");
}

}  // namespace reelkeeper
