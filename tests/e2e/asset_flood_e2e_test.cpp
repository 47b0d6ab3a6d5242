/*
 * Starts the program on a private Xvfb display through a Node client that gets the WebDriver path
 * in its environment and, on its command line, the program, the clips folder, the number of idle
 * connections and where to write its JSON report. The test then reads that report and the saved
 * settings to confirm that recording, preview and saving still worked under the flood and that the
 * program's descriptor count stayed bounded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "private_home.h"
#include "xvfb_display.h"

namespace reelkeeper::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Passed to the client as the number of idle connections and expected back as the number the
// server closed.
constexpr int flood = 2000;

// Another local process holds thousands of idle connections to the asset server: the program
// still records, previews and saves, and lets the strangers go.
TEST(AssetFlood, IdleConnectionsLeaveTheProgramItsDescriptors) {
    XvfbDisplay display(640, 480);
    const auto& home = private_home();
    const fs::path clips = home.videos() / "MarrowFin Clips";
    fs::create_directories(clips);
    const fs::path report_file = home.root() / "flood.json";
    // Paths are put in single quotes so spaces such as in "MarrowFin Clips" survive the shell.
    const int status = display.run(std::string("WEBKIT_WEBDRIVER=") + REELKEEPER_WEBKIT_WEBDRIVER + " " +
                                   REELKEEPER_NODE + " " + REELKEEPER_FLOOD_CLIENT + " " + REELKEEPER_PROGRAM + " '" +
                                   clips.string() + "' " + std::to_string(flood) + " '" + report_file.string() + "'");
    ASSERT_EQ(status, 0);
    std::ifstream in(report_file);
    // Without exceptions a bad or missing report parses to a discarded value, which is_object then
    // rejects.
    const json report = json::parse(in, nullptr, false);
    ASSERT_TRUE(report.is_object());
    ASSERT_FALSE(report.contains("error")) << report["error"].get<std::string>() << "\n"
                                           << report.value("driverLog", "");
    const json& use = report["use"];
    ASSERT_TRUE(use.contains("resolved")) << use.dump();
    EXPECT_TRUE(fs::exists(use["resolved"]["file"].get<std::string>()));
    EXPECT_GT(use["resolved"]["preview"].value("duration", 0.0), 0.0) << use.dump();
    std::ifstream saved(home.app_local_data("com.marrowfin.reelkeeper") / "settings.json");
    const std::string settings((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    // The exact text with one space after the colon is what the test looks for as proof the save
    // reached the file.
    EXPECT_NE(settings.find("\"bitrateKbps\": 4000"), std::string::npos) << settings;
    // Under 100 above the baseline while 2000 connections are open means the connections do not
    // each keep a descriptor.
    EXPECT_LT(report["descriptorsFlooded"].get<int>(), report["descriptorsBefore"].get<int>() + 100) << report.dump();
    // The server, not the client, must have closed every connection.
    EXPECT_EQ(report["closedByServer"].get<int>(), flood);
}

}  // namespace
}  // namespace reelkeeper::test
