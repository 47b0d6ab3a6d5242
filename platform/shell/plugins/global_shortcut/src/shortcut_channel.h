/*
 * Wraps a callback as the place where a registration's key events go: send hands each JSON message
 * straight to the stored function, with no queue of its own.
 */
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/invoke.h"
#include "shell/plugin_args.h"

namespace shell::global_shortcut {

// Where a registration's key events go.
class ShortcutChannel {
public:
    explicit ShortcutChannel(std::function<void(const Json&)> sink) : sink_(std::move(sink)) {}
    void send(const Json& message) const { sink_(message); }

private:
    std::function<void(const Json&)> sink_;
};

inline std::expected<ShortcutChannel, std::string> channel_argument(const Invoke& call, std::string_view key) {
    auto found = args::value(call, key);
    if (!found) return std::unexpected(std::move(found.error()));
    return std::unexpected(std::string("channels are not available yet"));
}

}  // namespace shell::global_shortcut
