#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
    ProgramSession()
        : home_(std::filesystem::temp_directory_path() / ("reelkeeper-desktop-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(home_);
    }
    ~ProgramSession() {
        program_.reset();
        // Kept out of the way while it runs, and shown afterwards for whoever reads the test log.
        if (const std::string errors = error_output(); !errors.empty()) std::fprintf(stderr, "%s", errors.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    const std::filesystem::path& home() const { return home_; }

    // What the program (every start of it) wrote to standard error so far.
    std::string error_output() const {
        std::string all;
        for (int start = 0; start < starts_; ++start) {
            std::ifstream file(error_file(start));
            all += std::string(std::istreambuf_iterator<char>(file), {});
        }
        return all;
    }

    // The program's own folders all lie in the session's home.
    std::map<std::string, std::string> program_env() const {
        return {{"HOME", home_.string()},
                {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                {"XDG_DATA_HOME", (home_ / ".local/share").string()},
                {"XDG_CACHE_HOME", (home_ / ".cache").string()}};
    }

    ChildProcess& start_program() {
        program_ = start_another_program();
        return *program_;
    }
    ChildProcess& program() { return *program_; }

    // One more start in the same session, beside the program that runs.
    std::unique_ptr<ChildProcess> start_another_program() {
        return std::make_unique<ChildProcess>(std::vector<std::string>{REELKEEPER_PROGRAM}, program_env(),
                                              error_file(starts_++).string());
    }

    // Window "main" when it is shown: the program's visible window of the manifest's size.
    std::optional<XWindowGeometry> main_window() const {
        for (unsigned long id : visible_windows_named(std::string("^") + PRODUCT_NAME + "$")) {
            auto geometry = window_geometry(id);
            if (geometry && geometry->width >= 900) return geometry;
        }
        return std::nullopt;
    }

    // Window "main"'s tray icon in the XEmbed tray: the program's small window of that name.
    std::optional<XWindowGeometry> tray_icon() const {
        for (unsigned long id : visible_windows_named(std::string("^") + PRODUCT_NAME + "$")) {
            auto geometry = window_geometry(id);
            if (geometry && geometry->width <= 48) return geometry;
        }
        return std::nullopt;
    }

    // An XEmbed tray host in the top left corner; answers once its panel shows.
    std::unique_ptr<ChildProcess> start_tray_host() const {
        auto trayer = std::make_unique<ChildProcess>(std::vector<std::string>{
            "trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "48", "--heighttype",
            "pixel", "--height", "48", "--SetDockType", "false", "--SetPartialStrut", "false", "--expand", "false"});
        eventually(5000, [] { return !visible_windows_named("^panel$").empty(); });
        return trayer;
    }

    // A StatusNotifierWatcher on the session bus, as a panel runs one; answers once it owns its name.
    static std::unique_ptr<ChildProcess> start_watcher() {
        auto watcher = std::make_unique<ChildProcess>(std::vector<std::string>{REELKEEPER_BUS_SERVICES, "watcher"});
        if (watcher->read_line(std::chrono::seconds(10)) != "ready") return nullptr;
        return watcher;
    }

private:
    std::filesystem::path error_file(int start) const { return home_ / ("stderr-" + std::to_string(start) + ".txt"); }

    XvfbDisplay display_{1280, 800};
    DbusSession bus_;
    std::filesystem::path home_;
    std::unique_ptr<ChildProcess> program_;
    int starts_ = 0;
};

// Asks the window to close, as its close button does.
inline bool ask_to_close(unsigned long window) {
    return std::system((std::string(REELKEEPER_X_TEST_CLIENT) + " close " + std::to_string(window)).c_str()) == 0;
}

}  // namespace reelkeeper::test
