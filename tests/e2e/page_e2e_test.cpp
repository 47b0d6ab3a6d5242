/*
 * Runs one scenario that records a clip, saves a replay by hotkey, renames, deletes, publishes,
 * changes settings and takes screenshots, and writes every step into one report. Each test reads
 * the detail of its step with step(name). The steps build on one another: rename is checked
 * against the card name from "record", two cards are expected after delete, and three before the
 * screenshots. Old screenshots are removed before the run, so the screenshot test only sees files
 * written by this run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "scenario_suite.h"

namespace reelkeeper::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Width and height from a PNG's header chunk.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& file) {
    // A PNG has an 8-byte signature followed by the IHDR chunk's length and type, so width and
    // height are big-endian words at offsets 16 and 20. For example, bytes 00 00 03 E8 at offset
    // 16 give 1000. A file that is too short leaves the zeroed header in place and gives {0, 0}.
    std::ifstream in(file, std::ios::binary);
    unsigned char header[24] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    auto word = [&](int at) {
        return std::uint32_t(header[at]) << 24 | std::uint32_t(header[at + 1]) << 16 |
               std::uint32_t(header[at + 2]) << 8 | std::uint32_t(header[at + 3]);
    };
    return {word(16), word(20)};
}

// One user session of the real program against a loopback clip service, on a private display, in
// a private home folder with its own session bus and keyring.
class PageSession : public ScenarioSuite<PageSession> {
protected:
    static void SetUpTestSuite() {
        start_display();
        const auto& home = private_home();
        clips_ = home.videos() / "MarrowFin Clips";
        const fs::path screenshots = REELKEEPER_SCREENSHOT_DIR;
        fs::create_directories(screenshots);
        // fs::remove on a missing file just returns false, so a first run does not throw.
        for (const char* name : {"clips-view.png", "settings-view.png"}) fs::remove(screenshots / name);
        // The scenario gets the screenshot folder, the clips folder and the service port as its
        // further arguments.
        run_scenario(in_keyring_session(home, REELKEEPER_WITH_KEYRING), REELKEEPER_PAGE_SCENARIO,
                     home.root() / "report.json",
                     quoted(screenshots) + " " + quoted(clips_) + " " + std::to_string(REELKEEPER_SERVICE_PORT));
    }

    static inline fs::path clips_;
};

TEST_F(PageSession, ARecordingShowsItsCardWithAPreviewThatLoadsThroughTheAssetServer) {
    const auto& d = step("record");
    ASSERT_TRUE(d.is_object());
    // regex_match must cover the whole name, so nothing may come before the prefix or after
    // ".mp4".
    EXPECT_TRUE(std::regex_match(d["card"].get<std::string>(), std::regex(R"(MarrowFin-Clip_\d+\.mp4)")));
    EXPECT_TRUE(d["onDisk"].get<bool>());
    const auto& preview = d["preview"];
    EXPECT_TRUE(preview["error"].is_null()) << preview.dump();
    EXPECT_GT(preview["duration"].get<double>(), 0.0) << preview.dump();
    EXPECT_EQ(preview["preload"], "metadata");
    EXPECT_TRUE(preview["src"].get<std::string>().starts_with("http://127.0.0.1:")) << preview.dump();
    // The web view reads the file's whole length and seeks into it.
    const double probed = d["probed"].get<double>();
    // For example, a probed length of 10 s requires a duration between 9.5 and 10.5 s, and a seek
    // position between 7.5 and 8.5 s.
    EXPECT_GT(probed, 9.0);
    EXPECT_NEAR(preview["duration"].get<double>(), probed, 0.5) << preview.dump();
    const auto& seek = d["seek"];
    ASSERT_TRUE(seek.contains("currentTime")) << seek.dump();
    EXPECT_NEAR(seek["currentTime"].get<double>(), 0.8 * probed, 0.5) << seek.dump();
}

TEST_F(PageSession, TheHotkeySavesAReplayClipAndItsCardAppears) {
    const auto& d = step("replay hotkey");
    ASSERT_TRUE(d.is_object());
    const auto status = d["status"].get<std::string>();
    EXPECT_TRUE(std::regex_match(status, std::regex(R"(Clip gespeichert: MarrowFin-Replay_\d+\.mp4)"))) << status;
    // Cutting off the status prefix leaves the clip name, which must be the first card.
    EXPECT_EQ(d["cards"][0], status.substr(std::string("Clip gespeichert: ").size()));
}

TEST_F(PageSession, RenameAsksWithTheNameAndRenamesTheFile) {
    const auto& d = step("rename");
    ASSERT_TRUE(d.is_object());
    // The rename acts on the clip from the "record" step, so the old name must be gone both from
    // disk and from the list.
    const auto recorded = step("record")["card"].get<std::string>();
    EXPECT_EQ(d["asked"], "Neuer Name:");
    EXPECT_FALSE(fs::exists(clips_ / recorded));
    const auto on_disk = d["onDisk"].dump();
    EXPECT_NE(on_disk.find("\"Erster Clip.mp4\""), std::string::npos) << on_disk;
    EXPECT_EQ(on_disk.find(recorded), std::string::npos) << on_disk;
}

TEST_F(PageSession, DeleteRemovesTheFileAndItsCard) {
    const auto& d = step("delete");
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d["cards"].dump().find("Erster Clip.mp4"), std::string::npos);
    EXPECT_EQ(d["onDisk"].dump().find("Erster Clip.mp4"), std::string::npos);
    // After the delete, two of the three clips are left.
    EXPECT_EQ(d["cards"].size(), 2u) << d.dump();
}

TEST_F(PageSession, PublishingUploadsWithTheTokenAndShowsThePublicAddress) {
    const auto& d = step("publish");
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d["asked"], "Titel für den Clip:");
    EXPECT_EQ(d["status"], std::string("Veröffentlicht: ") + REELKEEPER_SERVICE_URL + "/c/731");
    const auto& seen = report_["service"];
    // The service must have seen exactly two requests in order: the multipart upload, then the
    // publish request for the id that appears in the public address. Both must carry the token.
    ASSERT_EQ(seen.size(), 2u) << seen.dump();
    EXPECT_EQ(seen[0]["url"], "/api/clips/upload");
    EXPECT_EQ(seen[0]["authorization"], "Bearer e2e-token-5f2c");
    EXPECT_TRUE(seen[0]["contentType"].get<std::string>().starts_with("multipart/form-data; boundary="));
    const auto body = seen[0]["body"].get<std::string>();
    EXPECT_NE(body.find("name=\"video\"; filename=\"MarrowFin-Replay_"), std::string::npos);
    EXPECT_NE(body.find("Content-Type: video/mp4"), std::string::npos);
    EXPECT_NE(body.find("name=\"title\"\r\n\r\nMein Replay\r\n"), std::string::npos);
    EXPECT_EQ(seen[1]["url"], "/api/clips/731/publish");
    EXPECT_EQ(seen[1]["authorization"], "Bearer e2e-token-5f2c");
}

TEST_F(PageSession, ChangedSettingsAreInTheFileWithoutTheToken) {
    const auto& d = step("settings");
    ASSERT_TRUE(d.is_object());
    const auto text = d["text"].get<std::string>();
    // The token must appear neither anywhere in the text nor as an apiToken key.
    EXPECT_EQ(text.find("e2e-token-5f2c"), std::string::npos) << text;
    const auto file = json::parse(text);
    const auto& settings = file["settings"];
    EXPECT_EQ(settings["bitrateKbps"], 6000);
    EXPECT_EQ(settings["hotkey"], "Alt+V");
    EXPECT_FALSE(settings.contains("apiToken")) << text;
    EXPECT_EQ(settings["outputDir"], clips_.string());
    EXPECT_EQ(settings["apiBaseUrl"], REELKEEPER_SERVICE_URL);
}

TEST_F(PageSession, ScreenshotsOfBothViewsAtTheWindowSize) {
    const auto& d = step("screenshot clips");
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d["cards"].size(), 3u) << d.dump();
    // This step is looked up only so that a missing or failed "settings" step is reported here
    // too. Its detail is not used.
    step("settings");
    const fs::path screenshots = REELKEEPER_SCREENSHOT_DIR;
    for (const char* name : {"clips-view.png", "settings-view.png"}) {
        ASSERT_TRUE(fs::exists(screenshots / name)) << name;
        // The unsigned literals give a pair of unsigned values that compares equal to png_size's
        // pair of uint32_t.
        EXPECT_EQ(png_size(screenshots / name), std::make_pair(1000u, 700u)) << name;
    }
}

}  // namespace
}  // namespace reelkeeper::test
