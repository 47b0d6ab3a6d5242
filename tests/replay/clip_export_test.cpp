#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "replay_fake_app.h"
#include "replay_test_support.h"

namespace reelkeeper::test {
namespace {

using namespace std::chrono_literals;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The clip export against the fake capture backend and a stand-in ffmpeg script beside a
// pretended executable.
class ClipExport : public ReplayFixture {
protected:
    void SetUp() override {
        ReplayFixture::SetUp();
        bin_ = dir_ / "bin";
        fs::create_directories(bin_);
        app_ = std::make_unique<ReplayFakeApp>(bin_ / "marrowfin-reelkeeper");
        out_ = (dir_ / "Videos" / "My Clips").string();
    }
    void TearDown() override {
        stop_frames();
        ReplayFixture::TearDown();
    }

    // `body` runs with the list file as $7 and the clip as ${10}; it logs to log/.
    void install_ffmpeg(const std::string& body) {
        fs::create_directories(dir_ / "log");
        const fs::path script = bin_ / "ffmpeg";
        std::ofstream(script) << "#!/bin/sh\nlog='" << (dir_ / "log").string() << "'\n"
                              << "printf '%s\\n' \"$@\" > \"$log/args\"\n"
                              << "cp \"$7\" \"$log/list\"\n"
                              << body << "\n";
        fs::permissions(script, fs::perms::owner_all);
    }

    // Frames keep arriving while the export waits for its cut.
    void run_frames() {
        frames_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                backend_->emit_frame();
                std::this_thread::sleep_for(10ms);
            }
        });
    }
    void stop_frames() {
        if (frames_.joinable()) {
            frames_.request_stop();
            frames_.join();
        }
        (void)backend_->wait_idle();
    }

    std::expected<ClipSaved, std::string> save() { return start_save(*app_, state_, out_).get().result; }

    std::set<std::string> lists_left() {
        std::set<std::string> names;
        for (const auto& name : files_in(segments_))
            if (name.starts_with("concat_")) names.insert(name);
        return names;
    }

    fs::path bin_;
    std::unique_ptr<ReplayFakeApp> app_;
    std::string out_;
    std::jthread frames_;
};

TEST_F(ClipExport, RefusesWhenTheBufferIsNotRunning) {
    install_ffmpeg("exit 0");
    EXPECT_EQ(save().error(), "Replay-Buffer läuft nicht.");
    EXPECT_FALSE(fs::exists(out_));
    EXPECT_FALSE(state_.cut_requested->load());
}

TEST_F(ClipExport, WithoutFramesTheWaitEndsAtItsBoundAndNothingIsThere) {
    install_ffmpeg("exit 0");
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    EXPECT_EQ(save().error(), "Noch kein Material im Replay-Buffer.");
    // The request stays for the next frame to take.
    EXPECT_TRUE(state_.cut_requested->load());
    EXPECT_FALSE(fs::exists(out_));
}

TEST_F(ClipExport, JoinsTheListedSegmentsAndAnnouncesTheClipBeforeAnswering) {
    install_ffmpeg("echo 'some warning' >&2\necho clip > \"${10}\"\nexit 0");
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    cut();
    run_frames();
    const SaveAnswer answer = start_save(*app_, state_, out_).get();
    const auto& saved = answer.result;
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(answer.events_at_answer, 1U);

    const fs::path clip(saved->output_path);
    EXPECT_EQ(clip.parent_path().string(), out_);
    EXPECT_TRUE(clip.filename().string().starts_with("MarrowFin-Replay_"));
    EXPECT_TRUE(fs::exists(clip));
    const std::string seconds = clip.stem().string().substr(std::string("MarrowFin-Replay_").size());

    const auto emitted = app_->emitted();
    ASSERT_EQ(emitted.size(), 1U);
    EXPECT_EQ(emitted[0].event, "replay-clip-saved");
    EXPECT_EQ(emitted[0].payload.dump(), to_json(*saved).dump());

    const std::string list = segments_ + "/concat_" + seconds + ".txt";
    EXPECT_EQ(lines_of(read_text(dir_ / "log" / "args")),
              (std::vector<std::string>{"-y", "-f", "concat", "-safe", "0", "-i", list, "-c", "copy", saved->output_path}));
    // The segment listed before and the one the cut closed, and no line feed after the last.
    EXPECT_EQ(read_text(dir_ / "log" / "list"), "file '" + segment(1) + "'\nfile '" + segment(2) + "'");
    EXPECT_TRUE(lists_left().empty());
    // The buffer goes on: nothing was taken out of the list.
    stop_frames();
    EXPECT_GE(listed().size(), 2U);
}

TEST_F(ClipExport, AFailedRunAnswersFfmpegsErrorOutputAndDeletesTheList) {
    install_ffmpeg("printf 'first\\r\\nsecond' >&2\nexit 1");
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    run_frames();
    EXPECT_EQ(save().error(), "ffmpeg-Fehler beim Zusammenfuegen: first\r\n\nsecond\n");
    EXPECT_TRUE(lists_left().empty());
    EXPECT_TRUE(app_->emitted().empty());
}

TEST_F(ClipExport, AMissingFfmpegAnswersTheSystemTextAndLeavesTheList) {
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    run_frames();
    EXPECT_EQ(save().error(), "No such file or directory (os error 2)");
    EXPECT_EQ(lists_left().size(), 1U);
}

TEST_F(ClipExport, WithAFullListTheWaitEndsAtTheCutAndCopiedSegmentsSurviveUntilFfmpegEnds) {
    // While "ffmpeg" runs, the test rotates twice, pruning both copied segments from the list.
    install_ffmpeg(
        "touch \"$log/running\"\nwhile [ ! -e \"$log/rotated\" ]; do sleep 0.02; done\n"
        "gone=$(sed -e \"s/^file '//\" -e \"s/'$//\" \"$7\" | while read -r f; do [ -f \"$f\" ] || echo \"$f\"; done)\n"
        "[ -z \"$gone\" ] || { echo \"gone: $gone\" >&2; exit 1; }\nexit 0");
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 0, segments_));  // at most 2
    cut();
    cut();
    ASSERT_EQ(listed().size(), 2U);

    run_frames();
    const auto started = std::chrono::steady_clock::now();
    auto pending = start_save(*app_, state_, out_);
    while (!fs::exists(dir_ / "log" / "running")) std::this_thread::sleep_for(5ms);
    // Without the change of the list's newest entry the wait would take all of its 5 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    stop_frames();
    EXPECT_EQ(read_text(dir_ / "log" / "list"), "file '" + segment(2) + "'\nfile '" + segment(3) + "'");
    cut();
    cut();
    EXPECT_EQ(listed(), (std::vector<std::string>{segment(4), segment(5)}));
    EXPECT_TRUE(fs::exists(segment(2)));
    std::ofstream(dir_ / "log" / "rotated") << "";

    auto saved = pending.get().result;
    ASSERT_TRUE(saved) << saved.error();
    // Once the export is over the pruned copies go.
    EXPECT_FALSE(fs::exists(segment(2)));
    EXPECT_FALSE(fs::exists(segment(3)));
    EXPECT_TRUE(fs::exists(segment(4)));
}

TEST_F(ClipExport, ExportsRunOneAfterAnother) {
    install_ffmpeg("echo \"begin $7\" >> \"$log/order\"\nsleep 0.3\necho end >> \"$log/order\"\nexit 0");
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    cut();
    run_frames();
    auto first = start_save(*app_, state_, out_);
    auto second = start_save(*app_, state_, out_);
    ASSERT_TRUE(first.get().result);
    ASSERT_TRUE(second.get().result);
    const auto order = lines_of(read_text(dir_ / "log" / "order"));
    ASSERT_EQ(order.size(), 4U);
    EXPECT_TRUE(order[0].starts_with("begin "));
    EXPECT_EQ(order[1], "end");
    EXPECT_TRUE(order[2].starts_with("begin "));
    EXPECT_EQ(order[3], "end");
    EXPECT_EQ(app_->emitted().size(), 2U);
}

}  // namespace
}  // namespace reelkeeper::test
