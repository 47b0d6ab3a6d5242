#pragma once

#include <string_view>

#include "shell/plugin.h"

namespace shell::detail {

// The core module "path": the desktop's base folders and the text operations on paths.
class PathModule final : public Plugin {
public:
    std::string_view name() const override { return "path"; }
    bool handle(std::string_view command, Invoke& call) override;
};

}  // namespace shell::detail
