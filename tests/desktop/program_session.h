#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "child_process.h"
#include "x_windows.h"
#include "xvfb_display.h"

namespace reelkeeper::test {

inline constexpr const char* PRODUCT_NAME = "MarrowFin Reelkeeper";

// A private display and session bus, a home of its own, and the real program started in it.
class ProgramSession {
public:
    ProgramSession() : home_(std::filesystem::temp_directory_path() / ("reelkeeper-desktop-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(home_);
    }
    ~ProgramSession() {
        program_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    const std::filesystem::path& home() const { return home_; }

    ChildProcess& start_program() {
        program_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{REELKEEPER_PROGRAM},
            std::map<std::string, std::string>{{"HOME", home_.string()},
                                               {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                                               {"XDG_DATA_HOME", (home_ / ".local/share").string()},
                                               {"XDG_CACHE_HOME", (home_ / ".cache").string()}});
        return *program_;
    }
    ChildProcess& program() { return *program_; }

    // Window "main" when it is shown: the program's visible window of the manifest's size.
    std::optional<XWindowGeometry> main_window() const {
        for (unsigned long id : visible_windows_named(std::string("^") + PRODUCT_NAME + "$")) {
            auto geometry = window_geometry(id);
            if (geometry && geometry->width >= 900) return geometry;
        }
        return std::nullopt;
    }

private:
    XvfbDisplay display_{1280, 800};
    DbusSession bus_;
    std::filesystem::path home_;
    std::unique_ptr<ChildProcess> program_;
};

}  // namespace reelkeeper::test
