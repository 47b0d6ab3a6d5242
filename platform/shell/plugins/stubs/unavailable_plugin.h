#pragma once

#include <string>
#include <string_view>

#include "shell/plugin.h"

namespace shell::plugins {

// A plugin that is registered under its name but cannot do anything yet: every command is
// refused with a message that says so, never answered as if it had worked.
class UnavailablePlugin final : public Plugin {
public:
    explicit UnavailablePlugin(std::string name) : name_(std::move(name)) {}

    std::string_view name() const override { return name_; }
    bool handle(std::string_view command, Invoke& call) override;

private:
    std::string name_;
};

}  // namespace shell::plugins
