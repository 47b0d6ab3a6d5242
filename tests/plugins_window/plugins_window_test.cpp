// The fs plugin, the path module and the asset server through the real bridge in the real window
// on a private X server: the test application's page does what the clip library does and prints
// one JSON line per step, which this test reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "private_home.h"
#include "xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using reelkeeper::test::private_home;

class PluginsWindow : public ::testing::Test {
protected:
    // Runs once for all tests. It fills the private home with a clips folder holding a.mp4 and a
    // 2-second x264 clip. The clip uses faststart so metadata loads early. It also makes a sibling
    // outside folder holding keep.txt. Then it starts the app on an Xvfb display, limited to 120
    // seconds, and collects one detail per step from its output.
    static void SetUpTestSuite() {
        const auto& home = private_home();
        clips_ = home.videos() / "MarrowFin Clips";
        fs::create_directories(clips_);
        fs::create_directories(home.root() / "outside");
        std::ofstream(home.root() / "outside" / "keep.txt") << "keep";
        std::ofstream(clips_ / "a.mp4") << "a";
        const std::string make_clip = std::string(FFMPEG_PROGRAM) +
                                      " -loglevel error -f lavfi -i testsrc=duration=2:size=320x240:rate=30"
                                      " -c:v libx264 -pix_fmt yuv420p -movflags +faststart -y '" +
                                      (clips_ / "clip.mp4").string() + "'";
        // The result is stored rather than asserted, because asserting is not possible here. The
        // first test fails on it instead.
        clip_made_ = std::system(make_clip.c_str()) == 0;
        display_ = new reelkeeper::test::XvfbDisplay();
        const std::string command = "DISPLAY=" + display_->name() + " timeout 120 " PLUGINS_WINDOW_APP " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[4096];
        // fgets reads at most 4095 characters at a time. A longer line arrives in pieces that fail
        // to parse and are skipped.
        while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output_ += buffer;
            // Parsing without exceptions turns lines that are not JSON into discarded values.
            // Those are skipped, as are objects without a step. A repeated step keeps its last
            // detail.
            Json line = Json::parse(buffer, nullptr, false);
            if (line.is_object() && line.contains("step")) steps_[line["step"].get<std::string>()] = line["detail"];
        }
        if (pipe != nullptr) pclose(pipe);
    }
    static void TearDownTestSuite() { delete display_; }

    // A missing step adds a failure that carries the full output and returns a null Json, so the
    // caller's comparison fails as well.
    const Json& step(const std::string& name) {
        static const Json missing;
        auto it = steps_.find(name);
        if (it == steps_.end()) {
            ADD_FAILURE() << "step " << name << " missing; output:\n" << output_;
            return missing;
        }
        return it->second;
    }

    static inline fs::path clips_;
    static inline bool clip_made_ = false;
    static inline reelkeeper::test::XvfbDisplay* display_ = nullptr;
    static inline std::map<std::string, Json> steps_;
    static inline std::string output_;
};

TEST_F(PluginsWindow, ListsRenamesAndRemovesInsideTheScope) {
    ASSERT_TRUE(clip_made_);
    EXPECT_EQ(step("listed"), (Json{"a.mp4", "clip.mp4"}));
    EXPECT_EQ(step("renamed"), (Json{"b.mp4", "clip.mp4"}));
    EXPECT_EQ(step("removed"), (Json{{"left", {"clip.mp4"}}, {"exists", false}}));
    // The removal is also checked on disk, not only through exists on the page.
    EXPECT_FALSE(fs::exists(clips_ / "b.mp4"));
}

TEST_F(PluginsWindow, RefusesPathsOutsideTheScopeWithTheExactText) {
    const std::string outside = (private_home().root() / "outside").string();
    EXPECT_EQ(step("rename_out"), (Json{{"rejected", "forbidden path: " + outside + "/b.mp4"}}));
    EXPECT_EQ(step("remove_out"), (Json{{"rejected", "forbidden path: " + outside + "/keep.txt"}}));
    EXPECT_EQ(step("list_out"), (Json{{"rejected", "forbidden path: " + outside}}));
    // keep.txt must survive the refused remove.
    EXPECT_TRUE(fs::exists(private_home().root() / "outside" / "keep.txt"));
}

TEST_F(PluginsWindow, ReadFileGivesTheBytesAsAUint8Array) {
    // box is bytes 4 to 8 of the file, which in an MP4 is the type of the first box, ftyp.
    EXPECT_EQ(step("read"), (Json{{"uint8", true}, {"size", fs::file_size(clips_ / "clip.mp4")}, {"box", "ftyp"}}));
}

TEST_F(PluginsWindow, AVideoPlaysAndSeeksThroughTheAssetAddress) {
    const Json& video = step("video");
    ASSERT_FALSE(video.contains("failed")) << video.dump();
    EXPECT_GT(video.value("duration", 0.0), 1.5);
    // The seek must land within 0.1 s of half the duration.
    EXPECT_NEAR(video.value("seekedTo", 0.0), video.value("duration", 0.0) / 2, 0.1);
    EXPECT_TRUE(video["error"].is_null());
    // Flags a run that never reached its last step.
    step("done");
}

// [1, 2] means the small n=2 call was handled after the large n=1 call it followed.
TEST_F(PluginsWindow, ACallSentBehindALargeOneIsHandledAfterIt) { EXPECT_EQ(step("order"), (Json{1, 2})); }

}  // namespace
