#pragma once

#include <string>
#include <string_view>

#include "shell/plugin.h"

namespace shell::detail {

// The answer to a granted command that this program does not provide; it names the command.
std::string command_unavailable(std::string_view command_text);

// A core module that is granted but not provided: the page makes no images, menus, tray icons or
// extra web views, so each of its commands is refused with command_unavailable.
class UnavailableModule final : public Plugin {
public:
    explicit UnavailableModule(std::string name) : name_(std::move(name)) {}

    std::string_view name() const override { return name_; }
    bool handle(std::string_view command, Invoke& call) override;

private:
    std::string name_;
};

}  // namespace shell::detail
