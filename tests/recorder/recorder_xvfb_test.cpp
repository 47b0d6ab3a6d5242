// The recorder against a real X server (a private Xvfb) and the real encoder.
#include "capture_windows.h"
#include "video_probe.h"
#include "xvfb_display.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace reelkeeper {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The defaults, an empty codec, zero sizes and a frame count of -1, are what a file with no
// readable stream reports.
struct Probe {
    std::string codec;
    int width = 0;
    int height = 0;
    long frames = -1;
};

// Runs ffprobe with frame counting and reads the first stream. ffprobe gives nb_read_frames as a
// string, so it is parsed with the default "-1".
Probe probe(const std::string& path) {
    Probe result;
    const auto json = test::ffprobe_json("-count_frames -show_streams", path);
    // Unparsable or streamless output returns the defaults, so a test fails on its comparisons
    // rather than on an exception.
    if (json.is_discarded() || !json.contains("streams") || json["streams"].empty()) return result;
    const auto& stream = json["streams"][0];
    result.codec = stream.value("codec_name", "");
    result.width = stream.value("width", 0);
    result.height = stream.value("height", 0);
    result.frames = std::stol(stream.value("nb_read_frames", std::string("-1")));
    return result;
}

class RecorderOnXvfb : public ::testing::Test {
protected:
    // One 1920x1080 server is shared by every test in the suite, so each test's monitor changes
    // must be undone in TearDown.
    static void SetUpTestSuite() { display_ = new test::XvfbDisplay(1920, 1080); }
    static void TearDownTestSuite() {
        delete display_;
        display_ = nullptr;
    }
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("recorder_xvfb_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override {
        // Both monitors any test may add are deleted, with errors discarded, because a test may
        // have added none or already removed LEFT itself.
        display_->run("xrandr --delmonitor LEFT >/dev/null 2>&1; xrandr --delmonitor RIGHT >/dev/null 2>&1");
        fs::remove_all(dir_);
    }

    // Repaints the root window in turn, at least a grab interval apart, so every grab sees a change.
    void repaint(int times) {
        for (int i = 0; i < times; ++i) {
            // Alternating between two colours makes each repaint differ from the one before.
            display_->run(std::string("xsetroot -solid '") + (i % 2 ? "#204080" : "#c06020") + "'");
            std::this_thread::sleep_for(20ms);
        }
    }

    static test::XvfbDisplay* display_;
    fs::path dir_;
};

test::XvfbDisplay* RecorderOnXvfb::display_ = nullptr;

TEST_F(RecorderOnXvfb, ListsTheServersMonitorsAndMarksTheOneAtTheOrigin) {
    auto single = list_monitors();
    ASSERT_TRUE(single) << single.error();
    ASSERT_EQ(single->size(), 1U);
    EXPECT_EQ((*single)[0], (MonitorInfo{0, "Monitor 1", 1920, 1080, true}));

    // RIGHT takes over the screen's output, LEFT holds the origin: the primary comes second.
    ASSERT_EQ(display_->run("xrandr --setmonitor RIGHT 1280/338x1080/286+640+0 screen >/dev/null"), 0);
    ASSERT_EQ(display_->run("xrandr --setmonitor LEFT 640/169x1080/286+0+0 none"), 0);
    auto two = list_monitors();
    ASSERT_TRUE(two) << two.error();
    ASSERT_EQ(two->size(), 2U);
    EXPECT_EQ((*two)[0], (MonitorInfo{0, "Monitor 1", 1280, 1080, false}));
    EXPECT_EQ((*two)[1], (MonitorInfo{1, "Monitor 2", 640, 1080, true}));
    // The serialized keys come out in this order, with is_primary last.
    EXPECT_EQ(serialize_monitor_info((*two)[1]).dump(),
              R"({"index":1,"name":"Monitor 2","width":640,"height":1080,"is_primary":true})");

    auto primary = choose_monitor(std::nullopt);
    auto second = choose_monitor(1);
    ASSERT_TRUE(primary && second);
    // The default choice equals index 1, the monitor at the origin.
    EXPECT_EQ(*primary, *second);
    EXPECT_EQ(choose_monitor(2).error().text(), "Failed to find the specified monitor.");
}

TEST_F(RecorderOnXvfb, RecordsAChangingScreenIntoAnH264File) {
    RecordingState state;
    auto path = start_recording(state, std::nullopt, 4000, dir_.string());
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(fs::path(*path).parent_path(), dir_);
    const auto name = fs::path(*path).filename().string();
    // Either the current second or the one before is accepted, since the clock may tick between
    // the start of the recording and this reading.
    const auto seconds = std::to_string(*unix_seconds_now());
    EXPECT_TRUE(name == "MarrowFin-Clip_" + seconds + ".mp4" ||
                name == "MarrowFin-Clip_" + std::to_string(std::stoull(seconds) - 1) + ".mp4")
        << name;
    EXPECT_TRUE(recording_active(state));

    // A count of changes, not a time: on a loaded machine each repaint's process starts slowly.
    constexpr int repaints = 60;
    repaint(repaints);
    auto stopped = stop_recording(state);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_FALSE(recording_active(state));

    const auto info = probe(*path);
    EXPECT_EQ(info.codec, "h264");
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
    // About one frame per repaint: a change is what makes a frame.
    EXPECT_GT(info.frames, repaints / 3);
    EXPECT_LE(info.frames, repaints + 5);
}

TEST_F(RecorderOnXvfb, RemovingTheCapturedMonitorCompletesTheFileAtOnce) {
    ASSERT_EQ(display_->run("xrandr --setmonitor RIGHT 1280/338x1080/286+640+0 screen >/dev/null"), 0);
    ASSERT_EQ(display_->run("xrandr --setmonitor LEFT 640/169x1080/286+0+0 none"), 0);
    RecordingState state;
    // Index 1 is LEFT, the 640-wide monitor at the origin, as the listing test shows.
    auto path = start_recording(state, 1, std::nullopt, dir_.string());
    ASSERT_TRUE(path) << path.error();
    repaint(40);
    ASSERT_EQ(display_->run("xrandr --delmonitor LEFT"), 0);

    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (recording_active(state) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(recording_active(state));
    // Complete before any stop: the capture finished it when the monitor went.
    const auto info = probe(*path);
    EXPECT_EQ(info.codec, "h264");
    EXPECT_EQ(info.width, 640);
    EXPECT_GE(info.frames, 1);

    // The state still holds the ended recording, so a new start is refused. The first stop
    // succeeds, and a second stop reports that nothing is running.
    EXPECT_EQ(start_recording(state, std::nullopt, std::nullopt, dir_.string()).error(),
              "Es läuft bereits eine Aufnahme.");
    EXPECT_TRUE(stop_recording(state));
    EXPECT_EQ(stop_recording(state).error(), "Keine laufende Aufnahme.");
}

}  // namespace
}  // namespace reelkeeper
