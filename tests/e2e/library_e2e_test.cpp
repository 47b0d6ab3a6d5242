#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "scenario_suite.h"

namespace reelkeeper::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// One session of the real program with a full clip library, on a private display with a
// monitor LEFT that holds 0,0 and is the one recorded, in a private home with its own session bus and
// keyring.
class Library : public ScenarioSuite<Library> {
protected:
    static void SetUpTestSuite() {
        start_display().run("xrandr --setmonitor LEFT 640/169x800/211+0+0 none >/dev/null");
        const auto& home = private_home();
        clips_ = home.videos() / "MarrowFin Clips";
        run_scenario(in_keyring_session(home, REELKEEPER_WITH_KEYRING), REELKEEPER_LIBRARY_SCENARIO,
                     home.root() / "library-report.json", quoted(clips_));
    }

    static inline fs::path clips_;
};

TEST_F(Library, NineClipsAtTheWindowSizeScrollInTheGridWithEveryNameAndButtonReachable) {
    const auto& d = step("nine clips");
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d["size"], json::array({1000, 700}));
    EXPECT_GT(d["before"]["scrollHeight"].get<double>(), d["before"]["clientHeight"].get<double>()) << d.dump();
    EXPECT_GT(d["maxScrollTop"].get<double>(), 0) << d.dump();
    EXPECT_TRUE(d["missed"].empty()) << d["missed"].dump();
    EXPECT_EQ(d["controlsTops"], json::array({d["before"]["controlsTop"]})) << d.dump();
}

// Each preview with a source holds a decoder in the web view: only cards near the visible part of
// the grid may have one, on the way to the end and back, and every preview in view shows a picture
// with its controls, and plays on the screen.
TEST_F(Library, AHundredClipsGiveASourceOnlyToPreviewsNearViewAndThoseInViewShowAPictureAndPlay) {
    const auto& d = step("memory");
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d["atTop"]["cards"], 100);
    for (const auto* at : {"atTop", "back"}) {
        EXPECT_LE(d[at]["withSource"].get<int>(), d[at]["nearView"].get<int>()) << at << " " << d[at].dump();
        for (const auto& card : d[at]["inView"]) {
            EXPECT_TRUE(card["error"].is_null()) << at << " " << card.dump();
            EXPECT_GE(card["readyState"].get<int>(), 2) << at << " " << card.dump();
            EXPECT_GT(card["width"].get<int>(), 0) << at << " " << card.dump();
            EXPECT_TRUE(card["controls"].get<bool>()) << at << " " << card.dump();
        }
    }
    ASSERT_GT(d["passes"].size(), 10u) << d.dump();
    for (const auto& pass : d["passes"])
        EXPECT_LE(pass["withSource"].get<int>(), pass["nearView"].get<int>()) << pass.dump();
    EXPECT_GT(d["played"].value("currentTime", 0.0), 0) << d["played"].dump();
    EXPECT_TRUE(d["played"]["error"].is_null()) << d["played"].dump();
    EXPECT_GT(d["painted"]["shades"].get<int>(), 8) << d["painted"].dump();
    EXPECT_TRUE(d["painted"]["changed"].get<bool>()) << d["painted"].dump();
}

// [record, replay, save] as [text, disabled] once the failed stop has answered.
void expect_idle(const json& buttons) {
    EXPECT_EQ(buttons[0], json::array({"⏺ Aufnahme starten", false}));
    EXPECT_EQ(buttons[1], json::array({"🔁 Replay-Buffer starten", false}));
    EXPECT_EQ(buttons[2][1], true);
}

TEST_F(Library, AFailedStopOfARecordingWhoseFolderWentShowsTheFailureAndIdleControls) {
    const auto& d = step("recording into a deleted folder");
    ASSERT_TRUE(d.is_object());
    EXPECT_TRUE(d["status"].get<std::string>().starts_with("Fehler: Die Aufnahme-Datei ist nicht mehr vorhanden: "))
        << d.dump();
    expect_idle(d["buttons"]);
}

TEST_F(Library, AReplayBufferWhoseSegmentsCouldNotBeWrittenShowsAsEndedWithIdleControls) {
    const auto& d = step("replay buffer whose folder goes");
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d["status"], "Replay-Buffer beendet.") << d.dump();
    expect_idle(d["buttons"]);
}

TEST_F(Library, ARecordingWhoseMonitorWentShowsAsEndedWithItsFile) {
    const auto& d = step("recording whose monitor goes");
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d["status"], "Aufnahme beendet.") << d.dump();
    expect_idle(d["buttons"]);
    EXPECT_EQ(d["onDisk"].size(), 1u) << d.dump();
}

}  // namespace
}  // namespace reelkeeper::test
