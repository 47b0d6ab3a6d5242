#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <shell/app.h>
#include <shell/invoke.h>
#include <shell/plugin.h>

#include "reply_recorder.h"

namespace reelkeeper::test {

// Hands one call to a plugin as the bridge does after the permission check; the answer comes
// later. A call the plugin does not take answers "not handled".
inline std::shared_ptr<ReplyRecorder> send_to_plugin(shell::Plugin& plugin, std::shared_ptr<shell::AppHandle> app,
                                                     std::string_view command, shell::Json args,
                                                     std::optional<shell::ResolvedPermission> grant = std::nullopt) {
    auto call = recorded_call(std::move(app), "plugin:" + std::string(plugin.name()) + "|" + std::string(command),
                              std::move(args), std::move(grant));
    // Kept apart: the plugin may take the call's reply with it, even when it declines.
    const shell::Reply reply = call.invoke.reply;
    if (!plugin.handle(command, call.invoke)) reply.reject("not handled");
    return call.reply;
}

inline CallAnswer wait_for_answer(const ReplyRecorder& reply,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto answer = reply.wait(timeout);
    return answer ? *std::move(answer) : CallAnswer{std::nullopt, "no answer in time", {}};
}

// The same, waiting for the answer.
inline CallAnswer call_plugin(shell::Plugin& plugin, std::shared_ptr<shell::AppHandle> app, std::string_view command,
                              shell::Json args = shell::Json::object(),
                              std::optional<shell::ResolvedPermission> grant = std::nullopt) {
    return wait_for_answer(*send_to_plugin(plugin, std::move(app), command, std::move(args), std::move(grant)));
}

}  // namespace reelkeeper::test
