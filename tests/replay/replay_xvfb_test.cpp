// The replay buffer and the clip export against a private X server, the real capture kit and
// the real ffmpeg beside the program.
#include <unistd.h>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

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
    // One Xvfb display of 1280x720 is shared by every test in the suite. It is created once here
    // and deleted in TearDownTestSuite, so anything a test changes on it, such as xrandr monitors,
    // has to be undone in TearDown.
    static void SetUpTestSuite() { display_ = new XvfbDisplay(1280, 720); }
    static void TearDownTestSuite() {
        delete display_;
        display_ = nullptr;
    }
    void SetUp() override {
        // The folder name joins the process id and the test name, so concurrent test processes and
        // consecutive tests do not share files. remove_all clears anything left from an earlier
        // run under the same name.
        dir_ = fs::temp_directory_path() / ("replay_xvfb_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        // Segments are kept in Clips/_buffer, so the buffer folder lies inside the folder the
        // clips are written to.
        segments_ = (dir_ / "Clips" / "_buffer").string();
        out_ = (dir_ / "Clips").string();
        // The fake app's program sits in the sidecar folder, where the real ffmpeg is found beside
        // it. The missing-ffmpeg test instead places its program in an empty folder.
        app_ = std::make_unique<ReplayFakeApp>(fs::path(REELKEEPER_SIDECAR_DIR) / "marrowfin-reelkeeper");
    }
    void TearDown() override {
        // Painting stops and its thread is joined before the buffer is stopped and the folder
        // removed. The stop result is cast away because not every test leaves a running buffer
        // behind.
        stop_painting();
        (void)stop_replay_buffer(state_);
        // Only the monitor test adds LEFT and RIGHT. Deleting them gives later tests on the shared
        // display the whole screen again, and the output is silenced because in most tests the
        // monitors do not exist.
        display_->run("xrandr --delmonitor LEFT >/dev/null 2>&1; xrandr --delmonitor RIGHT >/dev/null 2>&1");
        fs::remove_all(dir_);
    }

    void paint_once() {
        // The root window alternates between two solid colours, so successive captured frames
        // differ. With painted_ at 0 the test 0 % 2 is false and the first colour is "#c06020"; at
        // 1 it is "#204080". The counter is atomic because both the painter thread and the test
        // thread call this.
        display_->run(std::string("xsetroot -solid '") + (painted_++ % 2 ? "#204080" : "#c06020") + "'");
    }
    void start_painting() {
        // The loop runs until the jthread's stop token is set by stop_painting or by the jthread's
        // destructor. It repaints about every 15 ms plus the time xsetroot takes.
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

    // Cuts until the first segment is listed, rather than waiting for its five seconds.
    void wait_for_a_segment() {
        // cut_requested is raised again every 50 ms until the list is non-empty, because one
        // request may pass before the capture is ready.
        while (listed().empty()) {
            state_.cut_requested->store(true);
            std::this_thread::sleep_for(50ms);
        }
    }

    std::vector<std::string> listed() {
        // The copy is taken while the list is locked, so the returned vector is a consistent
        // snapshot even while the buffer adds or drops entries.
        auto list = state_.segments->lock();
        return {list.paths().begin(), list.paths().end()};
    }
    std::vector<fs::path> segment_files() const {
        std::vector<fs::path> files;
        // Only names starting with seg_ count, so any other file in the buffer folder is left out
        // of the file count.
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
    // Twenty-seven seconds cover five segments of about five seconds each (25 s), plus slack.
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, 4000, 10, segments_));  // at most 4 listed
    start_painting();
    std::size_t most_listed = 0;
    std::size_t most_files = 0;
    // Long enough for a fifth finished segment, which pushes the first out.
    for (auto end = std::chrono::steady_clock::now() + 27s; std::chrono::steady_clock::now() < end;) {
        // Both maxima are sampled every 100 ms over the whole window, so even a brief excess of
        // listed entries or files on disk would be caught.
        most_listed = std::max(most_listed, listed().size());
        most_files = std::max(most_files, segment_files().size());
        std::this_thread::sleep_for(100ms);
    }
    stop_painting();
    // Exactly four shows that the list reached its bound and never went past it.
    EXPECT_EQ(most_listed, 4U);
    // The four listed segments, the one being completed and the next one, begun at the same frame.
    EXPECT_LE(most_files, 6U);
    ASSERT_FALSE(listed().empty());
    // Segment 1, the first one written, must have left the front of the list and its file must be
    // gone from disk.
    EXPECT_NE(listed().front(), segments_ + "/" + segment_file_name(1));
    EXPECT_FALSE(fs::exists(segments_ + "/" + segment_file_name(1)));

    // Only the cut's frame reaches the buffer while the clip is made, so the list stays put.
    auto pending = start_save(*app_, state_, out_);
    while (!state_.cut_requested->load()) std::this_thread::sleep_for(1ms);
    // After the save has raised its cut, a single paint gives the capture one fresh frame. The
    // painter is already stopped, so no further pictures arrive while the clip is being made.
    paint_once();
    const SaveAnswer answer = pending.get();
    ASSERT_TRUE(answer.result) << answer.result.error();
    // The answer came after exactly one event, so the saved event is emitted before the caller
    // receives the result.
    EXPECT_EQ(answer.events_at_answer, 1U);
    const auto events = app_->emitted();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].event, "replay-clip-saved");
    // The event's payload is the JSON of the same result the caller receives.
    EXPECT_EQ(events[0].payload, to_json(*answer.result));

    const std::string clip = answer.result->output_path;
    EXPECT_EQ(fs::path(clip).parent_path().string(), out_);
    const auto segments = listed();
    // The list is read after the save and still holds four entries; these are the segments the
    // clip is compared against.
    ASSERT_EQ(segments.size(), 4U);

    // The clip's pictures are the segments' pictures, in list order.
    std::vector<std::string> expected_hashes;
    std::vector<std::size_t> joins;  // index of each segment's first frame in the clip
    double total_duration = 0;
    for (const auto& segment : segments) {
        // A join records the clip index of each later segment's first frame. For example, segments
        // of 50, 48, 51 and 50 frames give joins {50, 98, 149}; the first segment adds none.
        if (!expected_hashes.empty()) joins.push_back(expected_hashes.size());
        const auto hashes = frame_hashes(segment);
        ASSERT_FALSE(hashes.empty()) << segment;
        expected_hashes.insert(expected_hashes.end(), hashes.begin(), hashes.end());
        total_duration += probe_video(segment).duration;
    }
    // Equal frame hashes show that every segment picture appears exactly once, in list order, with
    // no frame lost or repeated at a join.
    EXPECT_EQ(frame_hashes(clip), expected_hashes);
    // An empty complaint text means decoding the clip reported nothing.
    EXPECT_EQ(decode_complaints(clip), "");

    const VideoInfo info = probe_video(clip);
    EXPECT_EQ(info.codec, "h264");
    // The 0.25 s tolerance allows small timestamp differences at the joins.
    EXPECT_NEAR(info.duration, total_duration, 0.25);
    ASSERT_EQ(info.frame_times.size(), expected_hashes.size());
    // A join leaves no hole: the step there is no larger than a few frame intervals.
    for (const std::size_t join : joins) {
        // join - 1 is the last frame of the previous segment. A step above zero and below 0.2 s
        // means the time runs on without a hole; at 30 fps, 0.2 s is six frame intervals.
        const double gap = info.frame_times[join] - info.frame_times[join - 1];
        EXPECT_GT(gap, 0.0) << "join at frame " << join;
        EXPECT_LT(gap, 0.2) << "join at frame " << join;
    }

    ASSERT_TRUE(stop_replay_buffer(state_));
    // Stopping deletes every seg_ file and each listed segment, while the clip in the parent
    // folder survives.
    EXPECT_TRUE(segment_files().empty());
    for (const auto& segment : segments) EXPECT_FALSE(fs::exists(segment));
    EXPECT_TRUE(fs::exists(clip));
}

TEST_F(ReplayOnXvfb, AfterABurstOfSavesTheNextClipStillHoldsTheBufferLength) {
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, 4000, 10, segments_));
    start_painting();
    // Four whole segments: more than the ten seconds asked for.
    while (listed().size() < 4) std::this_thread::sleep_for(100ms);
    // Twelve saves in a row each request a cut. The final clip must still reach the ten seconds
    // passed to start_replay_buffer, so these cuts do not shrink the buffer's length.
    for (int burst = 0; burst < 12; ++burst) {
        const SaveAnswer answer = start_save(*app_, state_, out_).get();
        ASSERT_TRUE(answer.result) << answer.result.error();
    }
    const SaveAnswer answer = start_save(*app_, state_, out_).get();
    ASSERT_TRUE(answer.result) << answer.result.error();
    stop_painting();
    EXPECT_GE(probe_video(answer.result->output_path).duration, 10.0);
}

TEST_F(ReplayOnXvfb, AFullListAnswersWithoutWaitingOutTheBound) {
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, 2000, 0, segments_));  // at most 2 listed
    start_painting();
    while (listed().size() < 2) std::this_thread::sleep_for(50ms);
    // Timing starts only once the list is full, so the measured time covers the save alone.
    const auto started = std::chrono::steady_clock::now();
    const SaveAnswer answer = start_save(*app_, state_, out_).get();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(answer.result) << answer.result.error();
    // A wait that missed the cut would alone take 5 seconds.
    EXPECT_LT(took, 3s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // The codec check confirms that a real clip was written within the time limit.
    EXPECT_EQ(probe_video(answer.result->output_path).codec, "h264");
}

TEST_F(ReplayOnXvfb, AMissingFfmpegAnswersErrorTwoAndLeavesNoList) {
    fs::create_directories(dir_ / "bare");
    // No ffmpeg lies beside this program, so starting it fails with the system's ENOENT text.
    ReplayFakeApp bare(dir_ / "bare" / "marrowfin-reelkeeper");
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, 2000, 60, segments_));
    start_painting();
    const SaveAnswer answer = start_save(bare, state_, out_).get();
    ASSERT_FALSE(answer.result);
    EXPECT_EQ(answer.result.error(), "No such file or directory (os error 2)");
    // After the failure, no concat_ file is left anywhere under the test folder.
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
        EXPECT_FALSE(entry.path().filename().string().starts_with("concat_")) << entry.path();
    // A failed save emits no event.
    EXPECT_TRUE(bare.emitted().empty());
}

TEST_F(ReplayOnXvfb, ParallelSavesGiveDistinctClipsAndAPlantedLinkKeepsItsTarget) {
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, 2000, 60, segments_));
    start_painting();
    wait_for_a_segment();
    // Links named MarrowFin-Replay_<second>.mp4, one for each of the next twenty seconds, point at
    // target.txt, which holds "mine".
    fs::create_directories(out_);
    const fs::path target = dir_ / "target.txt";
    { std::ofstream(target) << "mine"; }
    const auto now = *unix_seconds_now();
    for (auto t = now; t < now + 20; ++t)
        fs::create_symlink(target, fs::path(out_) / ("MarrowFin-Replay_" + std::to_string(t) + ".mp4"));

    std::vector<std::future<SaveAnswer>> pending;
    // All five saves are started before any answer is awaited, so they run at the same time and
    // may fall within one second.
    for (int i = 0; i < 5; ++i) pending.push_back(start_save(*app_, state_, out_));
    std::set<std::string> clips;
    for (auto& save : pending) {
        const SaveAnswer answer = save.get();
        ASSERT_TRUE(answer.result) << answer.result.error();
        clips.insert(answer.result->output_path);
    }
    // Five distinct paths mean no two saves got the same name.
    ASSERT_EQ(clips.size(), 5U);
    for (const auto& clip : clips) {
        // symlink_status does not follow links, so a regular file here shows the clip is a real
        // file and not one of the planted links.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(clip))) << clip;
        EXPECT_EQ(probe_video(clip).codec, "h264") << clip;
    }
    std::ifstream in(target);
    // The target still holds "mine", so no save wrote through a link.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
}

TEST_F(ReplayOnXvfb, AnAddressAsOutputFolderIsRefusedAndNothingIsSent) {
    // A non-blocking loopback listener is bound to port 0, so the system picks a free port, which
    // getsockname then reads back. The URL then points at a server the test can watch.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/upload";

    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, 2000, 60, segments_));
    start_painting();
    wait_for_a_segment();
    const SaveAnswer answer = start_save(*app_, state_, url).get();
    ASSERT_FALSE(answer.result);
    // The URL is refused as an output folder that is not an absolute path.
    EXPECT_EQ(answer.result.error(), "Der Ausgabeordner muss ein absoluter Pfad sein: " + url);
    // On a non-blocking socket, accept returns a negative value when no connection is queued, so
    // this shows the save never connected.
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
    ::close(listener);
    // No relative folder named "http:" appeared in the working directory.
    EXPECT_FALSE(fs::exists("http:"));
}

TEST_F(ReplayOnXvfb, AMonitorRemovedAndAddedAgainLetsANewStartRun) {
    // The 1280-wide screen is split into two 640-pixel monitors: RIGHT at x 640 and LEFT at x 0.
    // The number after each slash is the physical size in millimetres.
    ASSERT_EQ(display_->run("xrandr --setmonitor RIGHT 640/169x720/190+640+0 screen >/dev/null"), 0);
    ASSERT_EQ(display_->run("xrandr --setmonitor LEFT 640/169x720/190+0+0 none"), 0);
    // The capture is started on monitor number 1 instead of the whole screen.
    ASSERT_TRUE(start_replay_buffer(state_, 1, 2000, 60, segments_));
    start_painting();
    wait_for_a_segment();
    ASSERT_EQ(display_->run("xrandr --delmonitor LEFT"), 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The capture is polled every 20 ms for up to 10 s until it reports that it has ended after
    // its monitor was deleted.
    while (!capture_has_ended(*state_.capture) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(capture_has_ended(*state_.capture));

    // What the ended capture listed is still saved, at once.
    const auto started = std::chrono::steady_clock::now();
    const SaveAnswer saved = start_save(*app_, state_, out_).get();
    ASSERT_TRUE(saved.result) << saved.result.error();
    // Four seconds is less than the five-second segment length named in wait_for_a_segment, so the
    // save did not wait for a new segment.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_EQ(probe_video(saved.result->output_path).codec, "h264");

    ASSERT_EQ(display_->run("xrandr --setmonitor LEFT 640/169x720/190+0+0 none"), 0);
    // The same state_ is reused: once LEFT exists again, a new start must succeed with a capture
    // that has not ended.
    const auto restarted = start_replay_buffer(state_, 1, 2000, 60, segments_);
    ASSERT_TRUE(restarted) << restarted.error();
    EXPECT_FALSE(capture_has_ended(*state_.capture));
    ASSERT_TRUE(stop_replay_buffer(state_));
}

}  // namespace
}  // namespace reelkeeper::test
