#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "private_home.h"
#include "xvfb_display.h"

namespace reelkeeper::test {

// A path as one word of a shell command.
inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// The start of a command whose rest runs on a session bus of its own with an unlocked keyring.
// The keyring's session gets this home's folders back, so the program finds its Videos folder.
inline std::string in_keyring_session(const PrivateHome& home, const std::string& with_keyring) {
    const auto& root = home.root();
    return with_keyring + " env HOME=" + quoted(root) + " XDG_CONFIG_HOME=" + quoted(home.config()) +
           " XDG_DATA_HOME=" + quoted(root / ".local/share") + " XDG_CACHE_HOME=" + quoted(root / ".cache") + " ";
}

// A suite whose Node.js scenario drives the real program once, on a private display, for all its
// tests: the steps build on one another, so each test reads what it checks from the report.
template <class Suite>
class ScenarioSuite : public ::testing::Test {
    ScenarioSuite() = default;
    friend Suite;

protected:
    using json = nlohmann::json;

    static XvfbDisplay& start_display() {
        display_ = std::make_unique<XvfbDisplay>(1280, 800);
        return *display_;
    }

    // Runs the scenario with the program, the report file and the further arguments, after the
    // given start of the command, and reads the report it wrote.
    static void run_scenario(const std::string& command_start, const std::string& scenario,
                             const std::filesystem::path& report_file, const std::string& arguments) {
        const std::string command = command_start + "WEBKIT_WEBDRIVER=" + REELKEEPER_WEBKIT_WEBDRIVER + " " +
                                    REELKEEPER_NODE + " " + scenario + " " + REELKEEPER_PROGRAM + " " +
                                    quoted(report_file) + " " + arguments;
        client_status_ = display_->run(command);
        std::ifstream in(report_file);
        report_ = in ? json::parse(in, nullptr, false) : json();
    }

    static void TearDownTestSuite() { display_.reset(); }

    void SetUp() override {
        ASSERT_EQ(client_status_, 0);
        ASSERT_TRUE(report_.is_object()) << "no report from the scenario";
    }

    // The detail of a step that ran and succeeded.
    static const json& step(const std::string& name) {
        for (const auto& s : report_["steps"]) {
            if (s["name"] != name) continue;
            if (!s["ok"].get<bool>()) ADD_FAILURE() << name << ": " << s["detail"].get<std::string>();
            return s["detail"];
        }
        ADD_FAILURE() << "step " << name << " did not run; " << report_.value("error", "") << "\n"
                      << report_.value("driverLog", "");
        static const json none;
        return none;
    }

    static inline std::unique_ptr<XvfbDisplay> display_;
    static inline int client_status_ = -1;
    static inline json report_;
};

}  // namespace reelkeeper::test
