// A recording's file against the clock on a private X server: it lasts from the start to the
// stop whatever the screen does, and its first second keeps its frames.
#include "capture_windows.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <thread>

#include "frame_reader.h"
#include "moving_pattern.h"
#include "xvfb_display.h"

namespace reelkeeper {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr int width = 320;
constexpr int height = 240;

class RecorderTiming : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("recorder_timing_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    test::XvfbDisplay display_{width, height};
    fs::path dir_;
};

TEST_F(RecorderTiming, AStillScreenRecordingLastsFromStartToStop) {
    const test::FramePattern pattern(width, height);
    RecordingState state;
    const auto before_start = SteadyClock::now();
    auto path = start_recording(state, std::nullopt, 1000, dir_.string());
    ASSERT_TRUE(path) << path.error();
    const auto started = SteadyClock::now();
    std::this_thread::sleep_for(6s);
    const auto stopping = SteadyClock::now();
    ASSERT_TRUE(stop_recording(state));
    const auto stopped = SteadyClock::now();

    // Nothing changes on the screen after its first picture; the file still covers the whole time.
    const double shortest = std::chrono::duration<double>(stopping - started).count() - 0.3;
    const double longest = std::chrono::duration<double>(stopped - before_start).count() + 0.3;
    const auto back = test::read_back(*path, pattern);
    EXPECT_EQ(back.error, "");
    EXPECT_GE(back.duration_seconds, shortest);
    EXPECT_LE(back.duration_seconds, longest);
}

TEST_F(RecorderTiming, TheFirstSecondOfAMovingRecordingKeepsItsFrames) {
    MovingPattern pattern(display_.name(), width, height, 60);
    pattern.start();
    // The picture is moving before the recording starts.
    while (pattern.current_number() < 30) std::this_thread::sleep_for(10ms);
    RecordingState state;
    auto path = start_recording(state, std::nullopt, 2000, dir_.string());
    ASSERT_TRUE(path) << path.error();
    const std::uint32_t first_drawn = pattern.current_number();
    while (pattern.current_number() < first_drawn + 90) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(stop_recording(state));
    pattern.stop();

    const auto back = test::read_back(*path, pattern.pattern());
    EXPECT_EQ(back.error, "");
    EXPECT_GE(test::kept_of_first(back.numbers, 60), 57U);
}

}  // namespace
}  // namespace reelkeeper
