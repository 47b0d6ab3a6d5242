#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "scenario_suite.h"

namespace reelkeeper::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The real page on a session bus without a Secret Service, in a private home whose settings file
// still holds a clear-text token, started twice: a change of a setting, a folder picked in the
// dialog, then a restart.
class SettingsAcrossARestart : public ScenarioSuite<SettingsAcrossARestart> {
protected:
    static void SetUpTestSuite() {
        start_display();
        const auto& home = private_home();
        settings_file_ = home.app_local_data("com.marrowfin.reelkeeper") / "settings.json";
        fs::create_directories(settings_file_.parent_path());
        std::ofstream(settings_file_) << R"({"settings": {"apiToken": "legacy-clear-token", "bitrateKbps": 8000}})";
        picked_ = home.root() / "Aufnahmen woanders";
        fs::create_directories(picked_);
        std::ofstream(picked_ / "MarrowFin-Clip_1.mp4") << "clip";
        run_scenario("", REELKEEPER_SETTINGS_SCENARIO, home.root() / "report.json",
                     quoted(settings_file_) + " " + quoted(picked_));
    }

    static inline fs::path settings_file_;
    static inline fs::path picked_;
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
