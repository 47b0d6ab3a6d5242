#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <shell/app.h>
#include <shell/invoke.h>
#include <shell/plugin.h>

namespace reelkeeper::test {

// What a plugin answered to one call: a value or an error text.
struct PluginAnswer {
    std::optional<shell::Json> value;
    std::optional<std::string> error;

    bool ok() const { return value.has_value(); }
};

class FutureSink : public shell::Reply::Sink {
public:
    void resolve(shell::Json value) override { answer_.set_value({std::move(value), std::nullopt}); }
    void reject(std::string error) override { answer_.set_value({std::nullopt, std::move(error)}); }
    std::future<PluginAnswer> future() { return answer_.get_future(); }

private:
    std::promise<PluginAnswer> answer_;
};

// Hands one call to a plugin as the bridge does after the permission check (window "main", the
// given grant); the answer comes later. A call the plugin does not take answers "not handled".
inline std::future<PluginAnswer> send_to_plugin(shell::Plugin& plugin, std::shared_ptr<shell::AppHandle> app,
                                                std::string command, shell::InvokePayload payload,
                                                std::optional<shell::ResolvedPermission> grant = std::nullopt) {
    auto sink = std::make_shared<FutureSink>();
    auto answer = sink->future();
    shell::Invoke call{command, std::move(payload), shell::Reply(sink), shell::WebviewRef("main", std::move(app)),
                       std::move(grant)};
    if (!plugin.handle(command, call)) call.reply.reject("not handled");
    return answer;
}

inline PluginAnswer wait_for_answer(std::future<PluginAnswer>& answer,
                                    std::chrono::seconds timeout = std::chrono::seconds(20)) {
    if (answer.wait_for(timeout) != std::future_status::ready) return {std::nullopt, "no answer in time"};
    return answer.get();
}

// The same, waiting for the answer.
inline PluginAnswer call_plugin(shell::Plugin& plugin, std::shared_ptr<shell::AppHandle> app, std::string command,
                                shell::InvokePayload payload,
                                std::optional<shell::ResolvedPermission> grant = std::nullopt) {
    auto answer = send_to_plugin(plugin, std::move(app), std::move(command), std::move(payload), std::move(grant));
    return wait_for_answer(answer);
}

}  // namespace reelkeeper::test
