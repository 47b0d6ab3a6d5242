#pragma once

#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>

#include "shell/plugin.h"

namespace shell::plugins {

// Secrets the page keeps by key (the service token): in the Secret Service under our own schema,
// never in a file of ours and never in the clear. Every call waits on D-Bus, so each runs on the
// runtime, one after the other in call order.
class CredentialsPlugin final : public Plugin {
public:
    // Without an application id, the application's identifier.
    explicit CredentialsPlugin(std::optional<std::string> application = std::nullopt);

    std::string_view name() const override { return "credentials"; }
    void initialize(AppHandle& app) override;
    bool handle(std::string_view command, Invoke& call) override;

private:
    std::optional<std::string> application_;
    std::optional<asio::strand<asio::any_io_executor>> queue_;
};

}  // namespace shell::plugins
