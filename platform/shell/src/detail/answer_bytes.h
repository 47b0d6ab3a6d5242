#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/invoke.h"

namespace shell::detail {

// Raw bytes a command answered, held until the page fetches them once under answer_bytes_path and
// a random name (from the asset server, or the local origin when that does not run): they cross
// to the page as bytes, never as text.
// Bytes nobody fetches within a minute (the page went away) are dropped. Any thread.
class AnswerBytes {
public:
    std::string put(Bytes bytes);
    std::optional<Bytes> take(std::string_view name);

private:
    struct Held {
        Bytes bytes;
        std::chrono::steady_clock::time_point since;
    };
    std::mutex mutex_;
    std::map<std::string, Held, std::less<>> held_;
};

AnswerBytes& answer_bytes();

inline constexpr std::string_view answer_bytes_path = "/.answer-bytes/";

}  // namespace shell::detail
