#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fake_app.h"
#include "shell/invoke.h"
#include "shell/plugin.h"

namespace reelkeeper::test {

// The fake application with a product name and an executable.
class NamedApp : public FakeApp {
public:
    using FakeApp::FakeApp;
    void set_product_name(std::string name) { context_.package_info.name = std::move(name); }
    const shell::AppContext& context() const override { return context_; }

private:
    shell::AppContext context_;
};

// A plugin call's outcome.
struct CallOutcome {
    std::optional<shell::Json> resolved_value;
    std::optional<std::string> error;
    shell::Json value;  // the resolved value, or null
    bool resolved() const { return resolved_value.has_value(); }
};

class WaitingSink final : public shell::Reply::Sink {
public:
    void resolve(shell::Json value) override { settle({value, std::nullopt, value}); }
    void reject(std::string error) override { settle({std::nullopt, std::move(error), nullptr}); }

    std::optional<CallOutcome> outcome() {
        std::lock_guard lock(mutex_);
        return outcome_;
    }

private:
    void settle(CallOutcome outcome) {
        std::lock_guard lock(mutex_);
        outcome_ = std::move(outcome);
    }
    std::mutex mutex_;
    std::optional<CallOutcome> outcome_;
};

// Hands one call straight to the plugin (no permission check) and answers what it replied.
inline CallOutcome call_plugin(FakeApp& app, shell::Plugin& plugin, const std::string& command,
                               shell::Json args = shell::Json::object(),
                               std::optional<shell::ResolvedPermission> permission = std::nullopt) {
    auto sink = std::make_shared<WaitingSink>();
    std::shared_ptr<shell::AppHandle> handle(&app, [](shell::AppHandle*) {});
    shell::Invoke call{"plugin:" + std::string(plugin.name()) + "|" + command, std::move(args), shell::Reply(sink),
                       shell::WebviewRef("main", handle), std::move(permission)};
    EXPECT_TRUE(plugin.handle(command, call)) << command;
    auto outcome = sink->outcome();
    return outcome ? *outcome : CallOutcome{std::nullopt, std::string("no answer"), nullptr};
}

}  // namespace reelkeeper::test
