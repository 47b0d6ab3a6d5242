/*
 * Runs ffmpeg's concat demuxer as a sidecar process and collects its output, error bytes and way
 * of ending in an FfmpegRun. The caller decides success from the run. error_text turns the raw
 * error bytes into valid UTF-8, last_error_line picks the last line that holds text, and
 * failure_text joins that line to a description of how the process ended.
 */
#include "ffmpeg_concat.h"

#include "concat_list.h"

#include <cstring>
#include <type_traits>
#include <variant>

#include <shell/fatal.h>
#include <shell/sidecar.h>
#include <asio/this_coro.hpp>

namespace reelkeeper {
namespace {

// Length of the valid UTF-8 sequence at `at`, or 0 when none starts there; `prefix` tells how
// many bytes of a broken sequence to replace as one.
std::size_t utf8_sequence(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t& prefix) {
    // Example: E2 82 AC gives 3. For E2 82 41 the result is 0 with `prefix` 2, so E2 82 becomes
    // one replacement and 41 is read next. Leads C0, C1 and F5 and above are rejected. The
    // narrowed second-byte ranges reject overlong forms (E0, F0), surrogates (ED) and anything
    // past U+10FFFF (F4).
    const std::uint8_t lead = bytes[at];
    prefix = 1;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        // A sequence cut off at the end of the buffer is invalid; `prefix` then covers the bytes
        // that did fit.
        if (at + i >= bytes.size()) return 0;
        const std::uint8_t c = bytes[at + i];
        const std::uint8_t min = i == 1 ? low : std::uint8_t{0x80};
        const std::uint8_t max = i == 1 ? high : std::uint8_t{0xBF};
        if (c < min || c > max) return 0;
        prefix = i + 1;
    }
    return length;
}

}  // namespace

std::string FfmpegRun::error_text() const {
    std::string text;
    text.reserve(errors.size());
    for (std::size_t at = 0; at < errors.size();) {
        std::size_t prefix = 1;
        if (const std::size_t length = utf8_sequence(errors, at, prefix); length > 0) {
            text.append(reinterpret_cast<const char*>(errors.data() + at), length);
            at += length;
        } else {
            // The UTF-8 form of U+FFFD replaces the broken prefix as a single character.
            text += "\xEF\xBF\xBD";
            at += prefix;
        }
    }
    return text;
}

std::string FfmpegRun::last_error_line() const {
    const std::string text = error_text();
    std::size_t end = text.size();
    for (;;) {
        while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
        if (end == 0) return {};
        const std::size_t begin = text.find_last_of("\r\n", end - 1);
        const std::size_t start = begin == std::string::npos ? 0 : begin + 1;
        std::string line = text.substr(start, end - start);
        if (line.find_first_not_of(" \t") != std::string::npos) return line;
        // Moving `end` to the line's start leaves the separator to be stripped on the next pass.
        end = start;
    }
}

std::string FfmpegRun::failure_text() const {
    std::string how;
    // A signal is reported instead of an exit code when both are known; strsignal may give no
    // name, and then only the number appears.
    if (signal) {
        const char* name = ::strsignal(*signal);
        how = "ffmpeg wurde durch Signal " + std::to_string(*signal) + (name ? std::string(" (") + name + ")" : "") +
              " beendet";
    } else if (exit_code) {
        how = "ffmpeg endete mit Code " + std::to_string(*exit_code);
    } else {
        how = "ffmpeg endete ohne Exit-Code";
    }
    const std::string last = last_error_line();
    return last.empty() ? how : how + ": " + last;
}

asio::awaitable<std::expected<FfmpegRun, std::string>> run_ffmpeg_concat(shell::AppHandle& app, std::string list_path,
                                                                         std::string clip_path) {
    // A missing shell plugin ends the program, while a sidecar that cannot be found or started
    // becomes an error for the caller.
    auto* runner = app.plugin_as<shell::plugins::ShellPlugin>("shell");
    if (runner == nullptr) shell::fatal("the shell plugin is not registered");
    auto command = runner->sidecar(app, "ffmpeg");
    if (!command) co_return std::unexpected(command.error().text());
    // Only errors on the error output, so its last line tells what went wrong; "-n" never
    // replaces a file; "file:" keeps a path from being read as an address.
    command->args({"-hide_banner", "-nostdin", "-loglevel", "error", "-n", "-f", "concat", "-safe", "0", "-i",
                   FILE_PROTOCOL + list_path, "-c", "copy", FILE_PROTOCOL + clip_path});

    auto executor = co_await asio::this_coro::executor;
    auto child = command->spawn(executor);
    if (!child) co_return std::unexpected(child.error().text());

    FfmpegRun run;
    for (;;) {
        // Events are read until the runner reports no more.
        std::optional<shell::sidecar::Event> event = co_await child->next();
        if (!event) break;
        std::visit(
            [&run](auto& happened) {
                using Kind = std::decay_t<decltype(happened)>;
                if constexpr (std::is_same_v<Kind, shell::sidecar::StdoutPiece>) {
                    run.output.insert(run.output.end(), happened.bytes.begin(), happened.bytes.end());
                    // A line feed follows each piece so that separate pieces never run together in
                    // the collected text.
                    run.output.push_back('\n');
                } else if constexpr (std::is_same_v<Kind, shell::sidecar::StderrPiece>) {
                    run.errors.insert(run.errors.end(), happened.bytes.begin(), happened.bytes.end());
                    run.errors.push_back('\n');
                } else if constexpr (std::is_same_v<Kind, shell::sidecar::Terminated>) {
                    run.exit_code = happened.code;
                    run.signal = happened.signal;
                }
                // A runner error (a pipe or the wait failed) only means less to collect.
            },
            *event);
    }
    // The run is returned even when ffmpeg failed; success() and failure_text() tell the caller
    // the outcome.
    co_return run;
}

}  // namespace reelkeeper
