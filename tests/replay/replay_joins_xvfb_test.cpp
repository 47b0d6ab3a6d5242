// Segment joins and saved clips of the replay buffer, read back by the frame numbers of a moving
// picture drawn on a private X server: what a user sees in the clip, not what our counters say;
// and a still screen, whose segments rotate all the same.
#include <unistd.h>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "frame_reader.h"
#include "moving_pattern.h"
#include "replay_fake_app.h"
#include "video_probe.h"
#include "xvfb_display.h"

namespace reelkeeper::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int width = 320;
constexpr int height = 240;

std::string describe(const FrameCounts& c) {
    return std::to_string(c.frames) + " frames, " + std::to_string(c.lost) + " lost, largest gap " +
           std::to_string(c.largest_gap) + ", " + std::to_string(c.repeated) + " repeated, " +
           std::to_string(c.unreadable) + " unreadable";
}

TEST(ReplayJoins, SegmentsLoseAtMostOneFrameAtEachJoinAndTheClipHasNoHole) {
    XvfbDisplay display(width, height);
    MovingPattern pattern(display.name(), width, height);
    pattern.start();
    const fs::path dir = fs::temp_directory_path() / ("replay_joins_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const std::string out = (dir / "Clips").string();
    ReplayFakeApp app(fs::path(REELKEEPER_SIDECAR_DIR) / "marrowfin-reelkeeper");
    ReplayBufferState state;

    ASSERT_TRUE(start_replay_buffer(state, std::nullopt, 4000, 20, out + "/_buffer"));
    std::this_thread::sleep_for(16s);  // three joins at 5, 10 and 15 s, and the cut of the clip
    auto saved = start_save(app, state, out).get();
    ASSERT_TRUE(saved.result) << saved.result.error();
    std::vector<std::string> segments;
    {
        auto list = state.segments->lock();
        segments.assign(list.paths().begin(), list.paths().end());
    }
    std::vector<ReadBack> files;
    for (const auto& path : segments) files.push_back(read_back(path, pattern.pattern()));
    const ReadBack clip = read_back(saved.result->output_path, pattern.pattern());
    // Time stamps rise across every join, as a transcoder of the clip expects.
    const std::string complaints = decode_complaints(saved.result->output_path);
    ASSERT_TRUE(stop_replay_buffer(state));
    pattern.stop();
    fs::remove_all(dir);

    ASSERT_GE(segments.size(), 4U);
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].error, "") << segments[i];
        const auto counts = count_frames(files[i].numbers);
        EXPECT_EQ(counts.unreadable, 0U) << segments[i];
        EXPECT_LE(counts.largest_gap, 2U) << segments[i] << ": " << describe(counts);
    }
    for (const long lost : lost_at_joins(files)) {
        EXPECT_LE(lost, 1) << "frames lost at a join";
        EXPECT_GE(lost, 0) << "a frame in both segments of a join";
    }

    EXPECT_EQ(clip.error, "");
    EXPECT_EQ(complaints, "");
    const auto counts = count_frames(clip.numbers);
    EXPECT_EQ(counts.unreadable, 0U);
    EXPECT_LE(counts.largest_gap, 2U) << describe(counts);
    // A picture repeats only where the screen stood still (the drawing paused on a loaded machine).
    EXPECT_LE(counts.repeated, std::size_t(clip.duration_seconds * 2)) << describe(counts);
    EXPECT_GE(clip.duration_seconds, 14.0);
    // The clip's time runs with its frames: no hole, no overlap at the joins.
    EXPECT_NEAR(clip.duration_seconds, double(counts.last - counts.first + 1) / 60, 0.5);
}

TEST(ReplayJoins, AStillScreenKeepsRotatingAndItsClipCoversTheBuffer) {
    XvfbDisplay display(width, height);
    const fs::path dir = fs::temp_directory_path() / ("replay_still_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const std::string out = (dir / "Clips").string();
    ReplayFakeApp app(fs::path(REELKEEPER_SIDECAR_DIR) / "marrowfin-reelkeeper");
    ReplayBufferState state;

    ASSERT_TRUE(start_replay_buffer(state, std::nullopt, 1000, 60, out + "/_buffer"));
    std::this_thread::sleep_for(12s);  // nothing on the screen changes meanwhile
    auto saved = start_save(app, state, out).get();
    ASSERT_TRUE(saved.result) << saved.result.error();
    std::size_t listed = 0;
    listed = state.segments->lock().paths().size();
    const ReadBack clip = read_back(saved.result->output_path, FramePattern(width, height));
    ASSERT_TRUE(stop_replay_buffer(state));
    fs::remove_all(dir);

    EXPECT_GE(listed, 3U);  // two rotations and the cut
    EXPECT_EQ(clip.error, "");
    EXPECT_GE(clip.duration_seconds, 10.0);
}

}  // namespace
}  // namespace reelkeeper::test
