#pragma once

#include <string_view>

#include "open_files.h"
#include "shell/plugin.h"

namespace shell::plugins {

// The plugin "fs": every path is held against the call's file-system scope (with the folders the
// user picked in the folder dialog); the file work runs on the runtime's workers, so a large file
// never holds up the main thread.
class FsPlugin final : public Plugin {
public:
    std::string_view name() const override { return "fs"; }
    bool handle(std::string_view command, Invoke& call) override;

    // Closes a file the page opened; false when no file has this number.
    bool close(std::uint32_t id) { return open_files_->close(id); }

private:
    std::shared_ptr<OpenFiles> open_files_ = std::make_shared<OpenFiles>();
};

}  // namespace shell::plugins
