#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "private_home.h"
#include "xvfb_display.h"

namespace reelkeeper::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The real page on a session bus without a Secret Service, in a private home whose settings file
// still holds a clear-text token, started twice: a change of a setting, a folder picked in the
// dialog, then a restart. The steps build on one another, so the scenario runs once.
class SettingsAcrossARestart : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        display_ = std::make_unique<XvfbDisplay>(1280, 800);
        const auto& home = private_home();
        settings_file_ = home.app_local_data("com.marrowfin.reelkeeper") / "settings.json";
        fs::create_directories(settings_file_.parent_path());
        std::ofstream(settings_file_) << R"({"settings": {"apiToken": "legacy-clear-token", "bitrateKbps": 8000}})";
        picked_ = home.root() / "Aufnahmen woanders";
        fs::create_directories(picked_);
        std::ofstream(picked_ / "MarrowFin-Clip_1.mp4") << "clip";
        const auto report_file = home.root() / "report.json";
        const std::string command = std::string("WEBKIT_WEBDRIVER=") + REELKEEPER_WEBKIT_WEBDRIVER + " " +
                                    REELKEEPER_NODE + " " + REELKEEPER_SETTINGS_SCENARIO + " " + REELKEEPER_PROGRAM +
                                    " " + quoted(report_file) + " " + quoted(settings_file_) + " " + quoted(picked_);
        client_status_ = display_->run(command);
        std::ifstream in(report_file);
        report_ = in ? json::parse(in, nullptr, false) : json();
    }

    static void TearDownTestSuite() { display_.reset(); }

    void SetUp() override {
        ASSERT_EQ(client_status_, 0);
        ASSERT_TRUE(report_.is_object()) << "no report from the scenario";
    }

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
    static inline fs::path settings_file_;
    static inline fs::path picked_;
    static inline int client_status_ = -1;
    static inline json report_;
};

TEST_F(SettingsAcrossARestart, WithoutASecretServiceTheStatusLineSaysSoAndTheOldTokenStaysInTheFile) {
    const auto& d = step("token without a Secret Service");
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d["status"],
              "Fehler: Kein Schlüsselbund (Secret Service) in dieser Sitzung, das App-Token wurde nicht gespeichert.");
    EXPECT_EQ(d["file"]["settings"]["bitrateKbps"], 5000);
    EXPECT_EQ(d["file"]["settings"]["apiToken"], "legacy-clear-token");
}

TEST_F(SettingsAcrossARestart, AFolderPickedInTheDialogListsItsClipsAfterARestart) {
    ASSERT_TRUE(step("pick a folder").is_object());
    const auto& d = step("after a restart");
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d["outputDir"], json(nullptr)) << "the clips tab is shown";
    EXPECT_EQ(d["cards"], json::array({"MarrowFin-Clip_1.mp4"})) << d.dump();
}

}  // namespace
}  // namespace reelkeeper::test
