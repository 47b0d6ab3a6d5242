#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "webdriver_session.h"
#include "xvfb_display.h"

namespace reelkeeper::test {
namespace {

using nlohmann::json;

struct BridgeCase {
    json call;             // {"cmd": ..., "payload": ...} as the page sends it
    std::string expected;  // the call's outcome as the page sees it
};

// Driven through the page's own bridge: what the page sends is what JSON can carry, so a number
// written as 1.5 arrives as a floating-point number and 1.0 as the integer 1.
const std::vector<BridgeCase>& bridge_cases() {
    static const std::vector<BridgeCase> cases = {
        {{{"cmd", "greet"}, {"payload", {{"name", "Ana"}}}},
         R"({"resolved":"Hello, Ana! You've been greeted from C++!"})"},
        {{{"cmd", "Greet"}}, R"({"rejected":"Command Greet not found"})"},
        {{{"cmd", "greet "}, {"payload", {{"name", "Ana"}}}}, R"({"rejected":"Command greet  not found"})"},
        {{{"cmd", "start_replay_buffer"}, {"payload", {{"segmentDir", "/nonexistent/_buffer"}}}},
         R"({"rejected":"invalid args `bufferSeconds` for command `start_replay_buffer`: command )"
         R"(start_replay_buffer missing required key bufferSeconds"})"},
        {{{"cmd", "start_recording"}, {"payload", {{"monitorIndex", 1.5}, {"outputDir", "/nonexistent"}}}},
         R"({"rejected":"invalid args `monitorIndex` for command `start_recording`: invalid type: floating point )"
         R"(`1.5`, expected u64"})"},
        {{{"cmd", "greet"}, {"payload", json::array({"Ana"})}},
         R"({"rejected":"invalid args `name` for command `greet`: command greet missing required key name"})"},
    };
    return cases;
}

// One session of the real program under WebKitWebDriver on a private display, shared by the tests.
class PageBridge : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        display_ = std::make_unique<XvfbDisplay>(1280, 800);
        json calls = json::array();
        for (const auto& c : bridge_cases()) calls.push_back(c.call);
        auto run = run_webdriver_session(*display_, calls);
        client_status_ = run.status;
        report_ = std::move(run.report);
    }

    static void TearDownTestSuite() { display_.reset(); }

    void SetUp() override {
        ASSERT_EQ(client_status_, 0);
        ASSERT_TRUE(report_.is_object()) << "no report from the WebDriver client";
        ASSERT_FALSE(report_.contains("error")) << report_["error"].get<std::string>() << "\n"
                                                << report_.value("driverLog", "");
    }

    static inline std::unique_ptr<XvfbDisplay> display_;
    static inline int client_status_ = -1;
    static inline json report_;
};

// No tray host runs here, so the window shows at once: nothing else could bring it up.
TEST_F(PageBridge, WindowMainShowsAtStartWithoutATrayHostWithItsPageLoaded) {
    EXPECT_EQ(report_["page"]["readyState"], "complete");
    EXPECT_GT(report_["page"]["rootChildren"].get<int>(), 0);
    EXPECT_EQ(report_["page"]["title"], "MarrowFin Reelkeeper");
    EXPECT_EQ(report_["page"]["bridge"], "function");
    ASSERT_TRUE(report_["programFound"].get<bool>());
    EXPECT_GT(report_["windows"].get<int>(), 0) << "the program's X windows were not found at all";
    EXPECT_GE(report_["visibleWindows"].get<int>(), 1) << "window main stayed hidden with no tray to show it from";
}

TEST_F(PageBridge, CallsFromThePageAreAnsweredOrRejectedWithTheExactTexts) {
    const auto& cases = bridge_cases();
    ASSERT_EQ(report_["calls"].size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(report_["calls"][i].dump(), cases[i].expected) << cases[i].call.dump();
    }
}

}  // namespace
}  // namespace reelkeeper::test
