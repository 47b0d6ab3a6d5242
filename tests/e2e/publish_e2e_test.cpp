#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "scenario_suite.h"

namespace reelkeeper::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::uintmax_t clip_size = 60 * 1024 * 1024;

// Publishing a 60 MB clip through the real page against a loopback service, which holds the upload
// half-way while the page is watched: the clip arrives whole and the page stays live meanwhile.
class PublishLargeClip : public ScenarioSuite<PublishLargeClip> {
protected:
    static void SetUpTestSuite() {
        start_display();
        const auto& home = private_home();
        const fs::path clips = home.videos() / "MarrowFin Clips";
        fs::create_directories(clips);
        const fs::path clip = clips / "Gross.mp4";
        {
            std::ofstream out(clip, std::ios::binary);
            std::mt19937_64 random(11);
            for (std::uintmax_t i = 0; i < clip_size / 8; ++i) {
                const auto word = random();
                out.write(reinterpret_cast<const char*>(&word), sizeof word);
            }
        }
        run_scenario(in_keyring_session(home, REELKEEPER_WITH_KEYRING), REELKEEPER_PUBLISH_SCENARIO,
                     home.root() / "publish-report.json", quoted(clip) + " " + std::to_string(REELKEEPER_SERVICE_PORT));
    }

    void SetUp() override {
        ScenarioSuite::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_FALSE(report_.contains("error")) << report_["error"].get<std::string>() << "\n"
                                                << report_.value("driverLog", "");
    }
};

TEST_F(PublishLargeClip, TheServiceGetsTheWholeClipWithItsTitleThenThePublishRequest) {
    EXPECT_EQ(report_["status"], std::string("Veröffentlicht: ") + REELKEEPER_SERVICE_URL + "/c/9");
    ASSERT_EQ(report_["uploads"].size(), 1u) << report_["uploads"].dump();
    const auto& upload = report_["uploads"][0];
    EXPECT_EQ(upload["videoSize"], clip_size);
    EXPECT_EQ(upload["videoSha256"], report_["clipSha256"]);
    const auto head = upload.value("videoHead", "");
    EXPECT_NE(head.find("name=\"video\"; filename=\"Gross.mp4\""), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Type: video/mp4"), std::string::npos) << head;
    EXPECT_EQ(upload["title"], "Großer Clip");

    const auto& requests = report_["requests"];
    ASSERT_EQ(requests.size(), 2u) << requests.dump();
    EXPECT_EQ(requests[0]["url"], "/api/clips/upload");
    EXPECT_EQ(requests[1]["url"], "/api/clips/9/publish");
    for (const auto& request : requests) EXPECT_EQ(request["authorization"], "Bearer e2e-publish-token");
}

// Counted, not timed: while the service held the upload, the bridge kept answering and the
// page's timer kept running (bench/publish gives how fast).
TEST_F(PublishLargeClip, ThePageAnswersAndRunsItsTimersWhileTheUploadIsUnderWay) {
    EXPECT_GE(report_["live"]["greetsWhileHeld"].get<int>(), 3) << report_["worst"].dump();
    EXPECT_GE(report_["live"]["ticksWhileHeld"].get<int>(), 3) << report_["worst"].dump();
}

}  // namespace
}  // namespace reelkeeper::test
