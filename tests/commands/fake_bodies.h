/*
 * Fake command bodies: each lambda writes one line describing the arguments it got into a
 * mutex-guarded list and answers a fixed value, and tests compare calls() with the lines they
 * expect. Every lambda captures this, so a FakeBodies must outlive the CommandBodies made from it
 * and any task still running one of its bodies.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"

namespace reelkeeper::test {

// Command bodies that write down what they were handed, one line per call, and answer fixed values.
class FakeBodies {
public:
    // Builds a new set on each call, and every set writes into this object's list.
    CommandBodies bodies();

    // Returns a copy taken under the lock, so it can be read while a body on a runtime worker is
    // still noting.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void note(std::string line) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(line));
    }

    // Mutable so that the const calls() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Prints an optional argument as its number or "none". For example, an empty bitrate gives "none"
// and 8000 gives "8000".
template <class T>
std::string shown(const std::optional<T>& value) {
    return value ? std::to_string(*value) : "none";
}

inline CommandBodies FakeBodies::bodies() {
    return CommandBodies{
        .list_monitors = [this]() -> std::expected<std::vector<MonitorInfo>, std::string> {
            note("list_monitors");
            return std::vector<MonitorInfo>{{0, "Links", 1920, 1080, true}, {1, "Monitor 2", 1280, 1024, false}};
        },
        .start_recording = [this](RecordingState&, std::optional<std::uint64_t> monitor,
                                  std::optional<std::uint32_t> bitrate,
                                  const std::string& dir) -> std::expected<std::string, std::string> {
            // Produces lines such as "start_recording none none [/v]". The brackets keep an empty
            // directory visible as "[]".
            note("start_recording " + shown(monitor) + " " + shown(bitrate) + " [" + dir + "]");
            // The path is the directory plus "/MarrowFin-Clip_1.mp4", so an empty directory yields
            // "/MarrowFin-Clip_1.mp4".
            return dir + "/MarrowFin-Clip_1.mp4";
        },
        .stop_recording = [this](RecordingState&) -> std::expected<void, std::string> {
            note("stop_recording");
            return {};
        },
        .recording_active =
            [this](RecordingState&) {
                note("recording_active");
                return true;
            },
        .start_replay_buffer = [this](ReplayBufferState&, std::optional<std::uint64_t> monitor,
                                      std::optional<std::uint32_t> bitrate, std::uint32_t seconds,
                                      const std::string& dir) -> std::expected<void, std::string> {
            note("start_replay_buffer " + shown(monitor) + " " + shown(bitrate) + " " + std::to_string(seconds) + " [" +
                 dir + "]");
            return {};
        },
        .stop_replay_buffer = [this](ReplayBufferState&) -> std::expected<void, std::string> {
            note("stop_replay_buffer");
            return {};
        },
        .replay_buffer_active =
            [this](ReplayBufferState&) {
                note("replay_buffer_active");
                return true;
            },
        .save_replay_clip = [this](shell::AppHandle&, ReplayBufferState&,
                                   std::string dir) -> asio::awaitable<std::expected<ClipSaved, std::string>> {
            // The line is written when the body is called, before the returned awaitable runs. The
            // inner coroutine has no captures and takes the path by value, so its frame keeps its
            // own copy after this lambda returns.
            note("save_replay_clip [" + dir + "]");
            return [](std::string out) -> asio::awaitable<std::expected<ClipSaved, std::string>> {
                co_return ClipSaved{out + "/MarrowFin-Replay_1.mp4"};
            }(dir);
        },
    };
}

}  // namespace reelkeeper::test
