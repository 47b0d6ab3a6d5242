/*
 * Drives the replay buffer against a fake capture backend on a manual clock, through the
 * ReplayFixture helpers: frame() delivers one encoded frame, cut() requests a cut and advances a
 * whole segment's time before that frame, and listed() reads the finished segments in order. The
 * tests cover segment numbering and the size limit, start and stop refusals and their texts,
 * cleanup of what a killed run left, rotation timing, encoder faults, pruning, and holds that keep
 * files an export still reads. Each test gets its own folder, and TearDown stops whatever buffer
 * the test left running.
 */
#include <fstream>

#include "replay_test_support.h"

namespace reelkeeper::test {
namespace {

using namespace std::chrono_literals;

TEST(ReplayRules, MaxSegmentsIsBufferSecondsOverFivePlusTwo) {
    // Integer division floors, so 0 to 4 seconds give 2 and 5 gives 3; 60 / 5 + 2 = 14; the
    // largest uint32 gives 858993459 + 2 without overflow because the result is 64-bit.
    const std::vector<std::pair<std::uint32_t, std::uint64_t>> cases = {
        {0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 3}, {60, 14}, {4294967295U, 858993461}};
    for (const auto& [seconds, expected] : cases) EXPECT_EQ(max_segments_for(seconds), expected) << seconds;
}

TEST(ReplayRules, SegmentNamesHaveAtLeastSixDigits) {
    // Numbers are zero-padded to six digits; a seventh digit widens the name instead of being cut.
    EXPECT_EQ(segment_file_name(1), "seg_000001.mp4");
    EXPECT_EQ(segment_file_name(999999), "seg_999999.mp4");
    EXPECT_EQ(segment_file_name(1000000), "seg_1000000.mp4");
}

using ReplayBuffer = ReplayFixture;

TEST_F(ReplayBuffer, StartRemovesWhatAKilledRunWroteAndNothingElse) {
    const fs::path folder(segments_);
    fs::create_directories(folder / "keep");
    std::ofstream(folder / "keep" / "seg_000001.mp4") << "x";
    for (const char* name : {"keep.txt", "seg_000777.mp4", "concat_12.txt", "seg_000009.mp4"})
        std::ofstream(folder / name) << "x";
    // This user file keeps a segment name while read-only and must survive the restart as well.
    fs::permissions(folder / "seg_000009.mp4", fs::perms::owner_read);
    // A link under a segment's name is not ours to remove, nor is what it points to.
    const fs::path target = dir_ / "target.mp4";
    std::ofstream(target) << "mine";
    fs::create_symlink(target, folder / "seg_000010.mp4");

    // The child starts a buffer, finishes segments 778 and 779, leaves 780 open and dies without
    // stopping. If the lambda answers false, the child exits with code 1, which the parent's
    // SIGKILL check rejects.
    run_then_kill([&] {
        if (!start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_)) return false;
        cut();
        cut();
        // Marking one of the run's own segments read-only checks that the cleanup removes it
        // anyway.
        fs::permissions(segment(778), fs::perms::owner_read);
        return listed().size() == 2;
    });
    // It numbered after the user's files too.
    for (std::uint64_t number : {778, 779, 780}) ASSERT_TRUE(fs::exists(segment(number))) << number;

    // After the cleanup seg_000777 is the highest name left, so the new encoder writes 778 again,
    // as checked below.
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    // The killed run's segments are gone, the read-only one included; the new run numbers after
    // the highest segment name still taken.
    EXPECT_EQ(files_in(segments_),
              (std::set<std::string>{"keep", "keep.txt", "seg_000777.mp4", "concat_12.txt", "seg_000009.mp4",
                                     "seg_000010.mp4", "seg_000778.mp4", ".MarrowFin-segments"}));
    EXPECT_TRUE(fs::exists(folder / "keep" / "seg_000001.mp4"));
    EXPECT_TRUE(fs::is_symlink(folder / "seg_000010.mp4"));
    EXPECT_EQ(backend_->encoders().back().path, segment(778));
    // Stopping removes the new run's segment and the .MarrowFin-segments marker, leaving only the
    // user's entries.
    ASSERT_TRUE(stop_replay_buffer(state_));
    EXPECT_EQ(files_in(segments_), (std::set<std::string>{"keep", "keep.txt", "seg_000777.mp4", "concat_12.txt",
                                                          "seg_000009.mp4", "seg_000010.mp4"}));
}

TEST_F(ReplayBuffer, AnEmptyOrRelativeFolderIsRefused) {
    EXPECT_EQ(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, "").error(),
              "Kein Ordner für den Replay-Buffer angegeben.");
    EXPECT_EQ(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, "buffer").error(),
              "Der Ordner für den Replay-Buffer muss ein absoluter Pfad sein: buffer");
    EXPECT_EQ(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, "http://127.0.0.1:9/x").error(),
              "Der Ordner für den Replay-Buffer muss ein absoluter Pfad sein: http://127.0.0.1:9/x");
    // Both refusals happen before any folder exists: neither buffer nor http: is created relative
    // to the working directory, and no capture is stored.
    EXPECT_FALSE(fs::exists("buffer"));
    EXPECT_FALSE(fs::exists("http:"));
    EXPECT_FALSE(state_.capture.has_value());
}

TEST_F(ReplayBuffer, ACaptureWhoseMonitorWentAwayNoLongerRunsAndANewStartWorks) {
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    EXPECT_TRUE(replay_buffer_active(state_));
    cut();
    // Removing the fake's only monitor makes the capture end on its own, without a stop call.
    backend_->remove_monitor("FAKE-1");
    wait_until_ended();
    EXPECT_FALSE(replay_buffer_active(state_)) << "the page asks this to show the buffer as ended";
    // The closing finished and listed the open segment.
    EXPECT_EQ(listed(), (std::vector<std::string>{segment(1), segment(2)}));

    // A start that cannot go ahead leaves the ended capture's segments listed.
    EXPECT_EQ(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_).error(),
              "Failed to find the specified monitor.");
    EXPECT_EQ(listed().size(), 2U);

    // With a monitor back, the start clears the list and removes the ended run's files. Numbering
    // begins at 1 again, so only the new open segment and the marker remain.
    backend_->set_monitors({capture::fake::FakeMonitor{}});
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    EXPECT_TRUE(replay_buffer_active(state_));
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(files_in(segments_), (std::set<std::string>{"seg_000001.mp4", ".MarrowFin-segments"}));
    cut();
    EXPECT_EQ(listed(), (std::vector<std::string>{segment(1)}));
    // An active capture refuses another start, even one for the same folder.
    EXPECT_EQ(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_).error(),
              "Replay-Buffer läuft bereits.");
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
    // Monitor 7 does not exist, and the start fails before the segment folder is created.
    EXPECT_EQ(start_replay_buffer(state_, 7, std::nullopt, 60, segments_).error(),
              "Failed to find the specified monitor.");
    EXPECT_FALSE(fs::exists(segments_));

    capture::fake::EncoderFaults faults;
    faults.open_error = capture::make_error(capture::ErrorKind::other, "I/O error: disk gone");
    // The first encoder fails to open, and its text is passed on after a New handler error prefix.
    backend_->set_encoder_faults(1, faults);
    EXPECT_EQ(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_).error(),
              "New handler error: I/O error: disk gone");
    EXPECT_FALSE(state_.capture.has_value());
    EXPECT_TRUE(listed().empty());
}

TEST_F(ReplayBuffer, RotatesAtFiveWholeSecondsNotBefore) {
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    frame();
    // 4990 ms after the first frame is short of the five-second segment, so the second frame stays
    // in segment 1.
    backend_->advance_clock(4990ms);
    frame();
    EXPECT_EQ(backend_->encoders().size(), 1U);
    EXPECT_TRUE(listed().empty());

    // At exactly 5000 ms the frame closes segment 1 with its two frames and becomes the first
    // frame of segment 2.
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
    // With both optional arguments absent, segments are encoded at width 1920 and 8,000,000 bits
    // per second.
    EXPECT_EQ(files[1].settings.video.width, 1920U);
    EXPECT_EQ(files[1].settings.video.bitrate, 8'000'000U);
}

TEST_F(ReplayBuffer, ACutIsTakenByTheNextEncodedFrame) {
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    // The flag is read only when a frame is encoded, and the frame that takes it clears it.
    state_.cut_requested->store(true);
    EXPECT_TRUE(listed().empty());  // no frame, no cut
    frame();
    EXPECT_FALSE(state_.cut_requested->load());
    EXPECT_EQ(listed(), (std::vector<std::string>{segment(1)}));
    // Taking the cut opens a second file.
    EXPECT_EQ(backend_->encoders().size(), 2U);
}

TEST_F(ReplayBuffer, AFailingFrameLeavesTheCutPendingAndEndsTheCapture) {
    capture::fake::EncoderFaults faults;
    // The encoder fails on its second frame, which is the one cut() delivers, so the cut is never
    // taken.
    faults.encode_error = std::pair<std::size_t, std::string>{2, "Failed to send frame: full"};
    backend_->set_encoder_faults(1, faults);
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    frame();
    cut();
    EXPECT_TRUE(state_.cut_requested->load());
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(backend_->encoders().size(), 1U);

    // The stop answers the frame error, wrapped in the capture and frame-handler prefixes.
    EXPECT_EQ(stop_replay_buffer(state_).error(),
              "Windows capture error: Frame handler error: Failed to send frame: full");
    // The stop reports the error and still cleans up, the segment the release finished included.
    EXPECT_TRUE(listed().empty());
    EXPECT_TRUE(files_in(segments_).empty());
}

TEST_F(ReplayBuffer, AStopAfterAFailedFinishLeavesNoSegmentBehind) {
    capture::fake::EncoderFaults faults;
    faults.end_file_error = std::pair<std::size_t, std::string>{2, "Windows API error: No space left on device"};
    backend_->set_encoder_faults(1, faults);
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    cut();
    cut();    // segment 2 fails to end: it is not listed
    frame();  // the encoder answers the error: the capture ends
    wait_until_ended();
    EXPECT_EQ(listed(), (std::vector<std::string>{segment(1)}));
    EXPECT_TRUE(fs::exists(segment(2)));
    const auto stopped = stop_replay_buffer(state_);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(),
              "Windows capture error: Frame handler error: Windows API error: No space left on device");
    // The unlisted segment 2 is removed by the stop too.
    EXPECT_TRUE(files_in(segments_).empty());
}

TEST_F(ReplayBuffer, PruningKeepsMaxSegmentsAndToleratesAFailedDeletion) {
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 0, segments_));  // at most 2
    cut();
    // Something the deletion cannot remove stands where segment 1 was.
    fs::remove(segment(1));
    fs::create_directory(segment(1));
    cut();
    cut();
    // The third cut dropped segment 1 from the list although its deletion failed, so the limit of
    // two still holds.
    EXPECT_EQ(listed(), (std::vector<std::string>{segment(2), segment(3)}));
    EXPECT_TRUE(fs::is_directory(segment(1)));
    cut();
    // The next prune deletes segment 2 normally.
    EXPECT_EQ(listed(), (std::vector<std::string>{segment(3), segment(4)}));
    EXPECT_FALSE(fs::exists(segment(2)));
}

TEST_F(ReplayBuffer, StopDeletesTheListedSegmentsTheLastOneIncluded) {
    // Stop without a running buffer is refused with its own text, both before any start and again
    // after a completed stop.
    EXPECT_EQ(stop_replay_buffer(state_).error(), "Replay-Buffer läuft nicht.");
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    cut();
    frame();
    ASSERT_TRUE(stop_replay_buffer(state_));
    EXPECT_TRUE(listed().empty());
    // The folder itself remains but holds nothing, not even the marker.
    EXPECT_TRUE(files_in(segments_).empty());
    EXPECT_EQ(stop_replay_buffer(state_).error(), "Replay-Buffer läuft nicht.");
}

TEST_F(ReplayBuffer, HeldSegmentsOutlivePruningAndStopUntilReleased) {
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 0, segments_));
    cut();
    cut();
    // hold_all marks every listed path as held and returns them. Held files stay on disk through
    // pruning and stop until release is called with the same paths.
    const std::vector<std::string> held = state_.segments->lock().hold_all();
    ASSERT_EQ(held, (std::vector<std::string>{segment(1), segment(2)}));
    cut();  // prunes segment 1 from the list
    EXPECT_EQ(listed(), (std::vector<std::string>{segment(2), segment(3)}));
    EXPECT_TRUE(fs::exists(segment(1)));
    ASSERT_TRUE(stop_replay_buffer(state_));
    // Stop deletes the unheld segment 3 and the open segment 4, while held segments 1 and 2 stay.
    EXPECT_TRUE(fs::exists(segment(2)));
    EXPECT_FALSE(fs::exists(segment(3)));

    // Releasing the held paths deletes them now that nothing lists them, leaving the folder empty.
    state_.segments->release(held);
    EXPECT_TRUE(files_in(segments_).empty());
}

TEST_F(ReplayBuffer, ARestartKeepsTheFilesAnExportReadsAndNumbersAfterThem) {
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    cut();
    const std::vector<std::string> held = state_.segments->lock().hold_all();
    ASSERT_TRUE(stop_replay_buffer(state_));
    // The start keeps the held segment 1 in place, so the new run numbers from 2.
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    EXPECT_TRUE(fs::exists(segment(1)));
    cut();
    EXPECT_EQ(listed(), (std::vector<std::string>{segment(2)}));
    state_.segments->release(held);
    // After the release only the new run's finished segment 2, its open segment 3 and the marker
    // remain.
    EXPECT_EQ(files_in(segments_), (std::set<std::string>{"seg_000002.mp4", "seg_000003.mp4", ".MarrowFin-segments"}));
}

}  // namespace
}  // namespace reelkeeper::test
