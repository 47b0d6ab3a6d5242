#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <shell/app.h>
#include <asio/awaitable.hpp>

namespace reelkeeper {

struct FfmpegRun {
    std::optional<std::int32_t> exit_code;
    std::optional<std::int32_t> signal;  // when a signal ended ffmpeg
    std::vector<std::uint8_t> output;
    std::vector<std::uint8_t> errors;

    bool success() const { return exit_code && *exit_code == 0; }
    // The error output as UTF-8 text, invalid sequences replaced.
    std::string error_text() const;
    // The last line of the error output that holds more than blanks; empty when there is none.
    std::string last_error_line() const;
    // How ffmpeg ended and its last error line, e.g. "ffmpeg endete mit Code 1: <line>".
    std::string failure_text() const;
};

// ffmpeg -hide_banner -nostdin -loglevel error -n -f concat -safe 0 -i file:<list> -c copy
// file:<clip>, through the sidecar runner. Fails only when the sidecar cannot be found or started.
asio::awaitable<std::expected<FfmpegRun, std::string>> run_ffmpeg_concat(shell::AppHandle& app, std::string list_path,
                                                                         std::string clip_path);

}  // namespace reelkeeper
