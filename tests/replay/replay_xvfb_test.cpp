// The replay buffer and the clip export against a private X server, the real capture kit and
// the real ffmpeg beside the program.
#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "replay_fake_app.h"
#include "video_probe.h"
#include "xvfb_display.h"

namespace reelkeeper::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ReplayOnXvfb : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        display_ = new XvfbDisplay(1280, 720);
    }
    static void TearDownTestSuite() {
        delete display_;
        display_ = nullptr;
    }
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("replay_xvfb_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        segments_ = (dir_ / "Clips" / "_buffer").string();
        out_ = (dir_ / "Clips").string();
        app_ = std::make_unique<ReplayFakeApp>(fs::path(REELKEEPER_SIDECAR_DIR) / "marrowfin-reelkeeper");
    }
    void TearDown() override {
        stop_painting();
        (void)stop_replay_buffer(state_);
        fs::remove_all(dir_);
    }

    void paint_once() {
        display_->run(std::string("xsetroot -solid '") + (painted_++ % 2 ? "#204080" : "#c06020") + "'");
    }
    void start_painting() {
        painter_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                paint_once();
                std::this_thread::sleep_for(15ms);
            }
        });
    }
    void stop_painting() {
        if (painter_.joinable()) {
            painter_.request_stop();
            painter_.join();
        }
    }

    std::vector<std::string> listed() {
        std::lock_guard lock(state_.segments->mutex);
        return {state_.segments->paths.begin(), state_.segments->paths.end()};
    }
    std::vector<fs::path> segment_files() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(segments_))
            if (entry.path().filename().string().starts_with("seg_")) files.push_back(entry.path());
        return files;
    }

    static XvfbDisplay* display_;
    std::atomic<int> painted_{0};
    std::jthread painter_;
    ReplayBufferState state_;
    std::unique_ptr<ReplayFakeApp> app_;
    fs::path dir_;
    std::string segments_;
    std::string out_;
};

XvfbDisplay* ReplayOnXvfb::display_ = nullptr;

TEST_F(ReplayOnXvfb, KeepsTheNewestSegmentsAndSavesThemAsOneSeamlessClip) {
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, 4000, 10, segments_));  // at most 4 listed
    start_painting();
    std::size_t most_listed = 0;
    std::size_t most_files = 0;
    // Long enough for a fifth finished segment, which pushes the first out.
    for (auto end = std::chrono::steady_clock::now() + 27s; std::chrono::steady_clock::now() < end;) {
        most_listed = std::max(most_listed, listed().size());
        most_files = std::max(most_files, segment_files().size());
        std::this_thread::sleep_for(100ms);
    }
    stop_painting();
    EXPECT_EQ(most_listed, 4U);
    // The four listed segments, the one being completed and the next one, begun at the same frame.
    EXPECT_LE(most_files, 6U);
    ASSERT_FALSE(listed().empty());
    EXPECT_NE(listed().front(), segments_ + "/" + segment_file_name(1));
    EXPECT_FALSE(fs::exists(segments_ + "/" + segment_file_name(1)));

    // Only the cut's frame reaches the buffer while the clip is made, so the list stays put.
    auto pending = start_save(*app_, state_, out_);
    while (!state_.cut_requested->load()) std::this_thread::sleep_for(1ms);
    paint_once();
    const SaveAnswer answer = pending.get();
    ASSERT_TRUE(answer.result) << answer.result.error();
    EXPECT_EQ(answer.events_at_answer, 1U);
    const auto events = app_->emitted();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].event, "replay-clip-saved");
    EXPECT_EQ(events[0].payload, to_json(*answer.result));

    const std::string clip = answer.result->output_path;
    EXPECT_EQ(fs::path(clip).parent_path().string(), out_);
    const auto segments = listed();
    ASSERT_EQ(segments.size(), 4U);

    // The clip's pictures are the segments' pictures, in list order.
    std::vector<std::string> expected_hashes;
    std::vector<std::size_t> joins;  // index of each segment's first frame in the clip
    double total_duration = 0;
    for (const auto& segment : segments) {
        if (!expected_hashes.empty()) joins.push_back(expected_hashes.size());
        const auto hashes = frame_hashes(segment);
        ASSERT_FALSE(hashes.empty()) << segment;
        expected_hashes.insert(expected_hashes.end(), hashes.begin(), hashes.end());
        total_duration += probe_video(segment).duration;
    }
    EXPECT_EQ(frame_hashes(clip), expected_hashes);
    EXPECT_EQ(decode_complaints(clip), "");

    const VideoInfo info = probe_video(clip);
    EXPECT_EQ(info.codec, "h264");
    EXPECT_NEAR(info.duration, total_duration, 0.25);
    ASSERT_EQ(info.frame_times.size(), expected_hashes.size());
    // A join leaves no hole: the step there is no larger than a few frame intervals.
    for (const std::size_t join : joins) {
        const double gap = info.frame_times[join] - info.frame_times[join - 1];
        EXPECT_GT(gap, 0.0) << "join at frame " << join;
        EXPECT_LT(gap, 0.2) << "join at frame " << join;
    }

    ASSERT_TRUE(stop_replay_buffer(state_));
    EXPECT_TRUE(segment_files().empty());
    for (const auto& segment : segments) EXPECT_FALSE(fs::exists(segment));
    EXPECT_TRUE(fs::exists(clip));
}

TEST_F(ReplayOnXvfb, AFullListAnswersWithoutWaitingOutTheBound) {
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, 2000, 0, segments_));  // at most 2 listed
    start_painting();
    while (listed().size() < 2) std::this_thread::sleep_for(50ms);
    const auto started = std::chrono::steady_clock::now();
    const SaveAnswer answer = start_save(*app_, state_, out_).get();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(answer.result) << answer.result.error();
    // A wait that missed the cut would alone take 5 seconds.
    EXPECT_LT(took, 3s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(probe_video(answer.result->output_path).codec, "h264");
}

TEST_F(ReplayOnXvfb, AMissingFfmpegAnswersErrorTwoAndLeavesTheList) {
    fs::create_directories(dir_ / "bare");
    ReplayFakeApp bare(dir_ / "bare" / "marrowfin-reelkeeper");
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, 2000, 60, segments_));
    start_painting();
    const SaveAnswer answer = start_save(bare, state_, out_).get();
    ASSERT_FALSE(answer.result);
    EXPECT_EQ(answer.result.error(), "No such file or directory (os error 2)");
    std::size_t lists = 0;
    for (const auto& entry : fs::directory_iterator(segments_))
        if (entry.path().filename().string().starts_with("concat_")) ++lists;
    EXPECT_EQ(lists, 1U);
    EXPECT_TRUE(bare.emitted().empty());
}

}  // namespace
}  // namespace reelkeeper::test
