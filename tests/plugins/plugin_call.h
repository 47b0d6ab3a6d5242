/*
 * Test helper that runs one plugin command without the bridge. call_plugin builds an Invoke whose
 * reply goes to a recording sink and hands it to the plugin. It then polls the sink until the
 * first answer arrives or 20 seconds pass, and returns that answer as a PluginAnswer.
 */
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <shell/invoke.h>
#include <shell/plugin.h>

#include "fake_app.h"
#include "recording_sink.h"

namespace reelkeeper::test {

struct PluginAnswer {
    std::optional<shell::Json> value;
    std::optional<std::string> error;
};

// Sends one call straight to a plugin with the grant given and waits for its one answer, from
// whichever thread it comes.
inline PluginAnswer call_plugin(shell::Plugin& plugin, std::shared_ptr<FakeApp> app, std::string_view command,
                                shell::InvokePayload payload, std::optional<shell::ResolvedPermission> grant) {
    auto [reply, sink] = recorded_reply();
    // The command name takes the form plugin:<name>|<command>, for example plugin:fs|read_dir for
    // a plugin named fs.
    shell::Invoke call{"plugin:" + std::string(plugin.name()) + "|" + std::string(command), std::move(payload), reply,
                       shell::WebviewRef("main", std::move(app)), std::move(grant)};
    // A false return means no reply is coming, so the wait is skipped.
    if (!plugin.handle(command, call)) return {std::nullopt, "not handled"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sink->answers().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Only the first recorded answer is returned; any later ones are ignored.
    const auto answers = sink->answers();
    if (answers.empty()) return {std::nullopt, "no answer"};
    return {answers.front().value, answers.front().error};
}

}  // namespace reelkeeper::test
