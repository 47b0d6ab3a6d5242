#pragma once

#include <string_view>

#include "shell/plugin.h"

namespace shell::plugins {

// The plugin "fs": every path is held against the call's file-system scope (with the folders the
// user picked in the folder dialog); the file work runs on the runtime's workers, so a large file
// never holds up the main thread. Opened files are the application's resources, closed by
// "plugin:resources|close".
class FsPlugin final : public Plugin {
public:
    std::string_view name() const override { return "fs"; }
    bool handle(std::string_view command, Invoke& call) override;
};

}  // namespace shell::plugins
