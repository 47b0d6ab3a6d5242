#include <fstream>

#include "replay_test_support.h"

namespace reelkeeper::test {
namespace {

using namespace std::chrono_literals;

TEST(ReplayRules, MaxSegmentsIsBufferSecondsOverFivePlusTwo) {
    const std::vector<std::pair<std::uint32_t, std::uint64_t>> cases = {
        {0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 3}, {60, 14}, {4294967295U, 858993461}};
    for (const auto& [seconds, expected] : cases) EXPECT_EQ(max_segments_for(seconds), expected) << seconds;
}

TEST(ReplayRules, SegmentNamesHaveAtLeastSixDigits) {
    EXPECT_EQ(segment_file_name(1), "seg_000001.mp4");
    EXPECT_EQ(segment_file_name(999999), "seg_999999.mp4");
    EXPECT_EQ(segment_file_name(1000000), "seg_1000000.mp4");
}

using ReplayBuffer = ReplayFixture;

TEST_F(ReplayBuffer, StartEmptiesTheFolderOfFilesButKeepsSubFolders) {
    fs::create_directories(fs::path(segments_) / "keep" / "inner");
    std::ofstream(fs::path(segments_) / "keep" / "inner" / "nested.txt") << "x";
    std::ofstream(fs::path(segments_) / "notes.txt") << "x";
    std::ofstream(fs::path(segments_) / "seg_000009.mp4") << "x";
    std::ofstream(fs::path(segments_) / ".hidden") << "x";
    const fs::path read_only = fs::path(segments_) / "read-only.bin";
    std::ofstream(read_only) << "x";
    fs::permissions(read_only, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    EXPECT_EQ(files_in(segments_), (std::set<std::string>{"keep", "seg_000001.mp4"}));
    EXPECT_TRUE(fs::exists(fs::path(segments_) / "keep" / "inner" / "nested.txt"));
}

TEST_F(ReplayBuffer, ASecondStartLeavesTheRunningBufferAlone) {
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    cut();
    EXPECT_EQ(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_).error(),
              "Replay-Buffer läuft bereits.");
    EXPECT_EQ(listed(), (std::vector<std::string>{segment(1)}));
    EXPECT_TRUE(fs::exists(segment(1)));
}

TEST_F(ReplayBuffer, StartFailuresAnswerTheirTexts) {
    EXPECT_EQ(start_replay_buffer(state_, 7, std::nullopt, 60, segments_).error(), "Failed to find the specified monitor.");
    EXPECT_FALSE(fs::exists(segments_));

    capture::fake::EncoderFaults faults;
    faults.open_error = "I/O error: disk gone";
    backend_->set_encoder_faults(1, faults);
    EXPECT_EQ(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_).error(),
              "New handler error: I/O error: disk gone");
    EXPECT_FALSE(state_.capture.has_value());
    EXPECT_TRUE(listed().empty());
}

TEST_F(ReplayBuffer, RotatesAtFiveWholeSecondsNotBefore) {
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    frame();
    backend_->advance_clock(4990ms);
    frame();
    EXPECT_EQ(backend_->encoders().size(), 1U);
    EXPECT_TRUE(listed().empty());

    backend_->advance_clock(10ms);
    frame();  // the first frame of segment 2
    EXPECT_EQ(listed(), (std::vector<std::string>{segment(1)}));
    const auto files = backend_->encoders();
    ASSERT_EQ(files.size(), 2U);
    EXPECT_EQ(files[0].frames.size(), 2U);
    EXPECT_TRUE(files[0].finished);
    EXPECT_EQ(files[1].path, segment(2));
    EXPECT_EQ(files[1].frames.size(), 1U);
    // One encoder for the whole run.
    EXPECT_EQ(files[1].encoder, 1U);
    EXPECT_EQ(files[1].settings.video.width, 1920U);
    EXPECT_EQ(files[1].settings.video.bitrate, 8'000'000U);
}

TEST_F(ReplayBuffer, ACutIsTakenByTheNextEncodedFrame) {
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    state_.cut_requested->store(true);
    EXPECT_TRUE(listed().empty());  // no frame, no cut
    frame();
    EXPECT_FALSE(state_.cut_requested->load());
    EXPECT_EQ(listed(), (std::vector<std::string>{segment(1)}));
    EXPECT_EQ(backend_->encoders().size(), 2U);
}

TEST_F(ReplayBuffer, AFailingFrameLeavesTheCutPendingAndEndsTheCapture) {
    capture::fake::EncoderFaults faults;
    faults.encode_error = std::pair<std::size_t, std::string>{2, "Failed to send frame: full"};
    backend_->set_encoder_faults(1, faults);
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    frame();
    cut();
    EXPECT_TRUE(state_.cut_requested->load());
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(backend_->encoders().size(), 1U);

    EXPECT_EQ(stop_replay_buffer(state_).error(), "Windows capture error: Frame handler error: Failed to send frame: full");
    // The release finished the open segment and listed it; a failed stop deletes nothing.
    EXPECT_EQ(listed(), (std::vector<std::string>{segment(1)}));
    EXPECT_TRUE(fs::exists(segment(1)));
}

TEST_F(ReplayBuffer, PruningKeepsMaxSegmentsAndToleratesAFailedDeletion) {
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 0, segments_));  // at most 2
    cut();
    // Something the deletion cannot remove stands where segment 1 was.
    fs::remove(segment(1));
    fs::create_directory(segment(1));
    cut();
    cut();
    EXPECT_EQ(listed(), (std::vector<std::string>{segment(2), segment(3)}));
    EXPECT_TRUE(fs::is_directory(segment(1)));
    cut();
    EXPECT_EQ(listed(), (std::vector<std::string>{segment(3), segment(4)}));
    EXPECT_FALSE(fs::exists(segment(2)));
}

TEST_F(ReplayBuffer, StopDeletesTheListedSegmentsTheLastOneIncluded) {
    EXPECT_EQ(stop_replay_buffer(state_).error(), "Replay-Buffer läuft nicht.");
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    cut();
    frame();
    ASSERT_TRUE(stop_replay_buffer(state_));
    EXPECT_TRUE(listed().empty());
    EXPECT_TRUE(files_in(segments_).empty());
    EXPECT_EQ(stop_replay_buffer(state_).error(), "Replay-Buffer läuft nicht.");
}

TEST_F(ReplayBuffer, HeldSegmentsOutlivePruningAndStopUntilReleased) {
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 0, segments_));
    cut();
    cut();
    std::vector<std::string> held;
    {
        std::lock_guard lock(state_.segments->mutex);
        held = hold_segments_locked(*state_.segments);
    }
    ASSERT_EQ(held, (std::vector<std::string>{segment(1), segment(2)}));
    cut();  // prunes segment 1 from the list
    EXPECT_EQ(listed(), (std::vector<std::string>{segment(2), segment(3)}));
    EXPECT_TRUE(fs::exists(segment(1)));
    ASSERT_TRUE(stop_replay_buffer(state_));
    EXPECT_TRUE(fs::exists(segment(2)));
    EXPECT_FALSE(fs::exists(segment(3)));

    release_segments(*state_.segments, held);
    EXPECT_TRUE(files_in(segments_).empty());
}

TEST_F(ReplayBuffer, ARestartForgetsDeletionsThatWaitedForAnOldExport) {
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    cut();
    std::vector<std::string> held;
    {
        std::lock_guard lock(state_.segments->mutex);
        held = hold_segments_locked(*state_.segments);
    }
    ASSERT_TRUE(stop_replay_buffer(state_));
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    cut();  // the new run's segment 1 has the old one's name
    release_segments(*state_.segments, held);
    EXPECT_TRUE(fs::exists(segment(1)));
    EXPECT_EQ(listed(), (std::vector<std::string>{segment(1)}));
}

}  // namespace
}  // namespace reelkeeper::test
