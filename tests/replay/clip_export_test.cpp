/*
 * Exercises saving a replay clip over the fake capture backend, using a shell script named ffmpeg
 * placed beside the app's executable path. Each test starts the buffer and cuts segments, usually
 * keeps frames flowing with run_frames so the cut a save asks for gets taken, then calls
 * start_save. It then inspects what the script logged: its arguments, a copy of the concat list,
 * and the clip written to the path it was given. install_ffmpeg must run before a save reaches
 * ffmpeg. TearDown stops the frame thread before the base fixture tears down the backend.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "export_leftovers.h"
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

// Splits on line feeds; a last line without a line feed still counts, and empty text gives no
// lines.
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
    // The app's executable path lies in bin_, which is where a save is expected to find the ffmpeg
    // script. The output folder name contains a space.
    void SetUp() override {
        ReplayFixture::SetUp();
        bin_ = dir_ / "bin";
        fs::create_directories(bin_);
        app_ = std::make_unique<ReplayFakeApp>(bin_ / "marrowfin-reelkeeper");
        out_ = (dir_ / "Videos" / "My Clips").string();
    }
    void TearDown() override {
        // The frame thread is stopped first, so no frame is emitted into a backend the base
        // fixture is tearing down.
        stop_frames();
        ReplayFixture::TearDown();
    }

    // `body` runs with the list file as $list and the clip as $clip, both without "file:"; it
    // logs to log/.
    void install_ffmpeg(const std::string& body) {
        fs::create_directories(dir_ / "log");
        const fs::path script = bin_ / "ffmpeg";
        // The script writes one argument per log line. Its loop sets list to the argument after -i
        // and clip to the last argument, each without a leading "file:". It copies the list into
        // the log, then runs body.
        std::ofstream(script) << "#!/bin/sh\nlog='" << (dir_ / "log").string() << "'\n"
                              << "printf '%s\\n' \"$@\" > \"$log/args\"\n"
                              << "prev=; for a in \"$@\"; do [ \"$prev\" = -i ] && list=${a#file:}; prev=$a; "
                                 "clip=${a#file:}; done\n"
                              << "cp \"$list\" \"$log/list\"\n"
                              << body << "\n";
        // owner_all includes execute permission, so the script can be run.
        fs::permissions(script, fs::perms::owner_all);
    }

    // Frames keep arriving while the export waits for its cut, the kit's clock moving `step` each.
    void run_frames(std::chrono::milliseconds step = 0ms) {
        // Each pass advances the fake clock by step, then emits a frame, 10 ms apart, until a stop
        // is requested.
        frames_ = std::jthread([this, step](std::stop_token stop) {
            while (!stop.stop_requested()) {
                backend_->advance_clock(step);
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

    // Blocks on the future until the save answers.
    std::expected<ClipSaved, std::string> save() { return start_save(*app_, state_, out_).get().result; }

    // Concat lists left in the segment folder; a finished save should leave none there.
    std::set<std::string> lists_left() {
        std::set<std::string> names;
        for (const auto& name : files_in(segments_))
            if (name.starts_with("concat_")) names.insert(name);
        return names;
    }
    std::set<std::string> files_in(const fs::path& folder) const {
        // A missing folder counts as empty here, so tests can check folders that a refused save
        // never created.
        return fs::exists(folder) ? ReplayFixture::files_in(folder) : std::set<std::string>{};
    }
    // The segments the last run of "ffmpeg" was given.
    std::vector<std::string> joined() {
        std::vector<std::string> paths;
        for (const auto& line : lines_of(read_text(dir_ / "log" / "list")))
            paths.push_back(line.substr(std::string("file 'file:").size(), line.size() - 12));
        return paths;
    }

    fs::path bin_;
    std::unique_ptr<ReplayFakeApp> app_;
    std::string out_;
    std::jthread frames_;
};

TEST_F(ClipExport, RefusesWhenTheBufferIsNotRunning) {
    install_ffmpeg("exit 0");
    // With no buffer running, the save is refused before asking for a cut, and it creates no
    // folder.
    EXPECT_EQ(save().error(), "Replay-Buffer läuft nicht.");
    EXPECT_FALSE(fs::exists(out_));
    EXPECT_FALSE(state_.cut_requested->load());
}

TEST_F(ClipExport, WithoutFramesTheWaitEndsAtItsBoundAndNothingIsThere) {
    install_ffmpeg("exit 0");
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    // No frame arrives to take the cut, so the bounded wait ends with this error.
    EXPECT_EQ(save().error(), "Noch kein Material im Replay-Buffer.");
    // The request stays for the next frame to take.
    EXPECT_TRUE(state_.cut_requested->load());
    EXPECT_FALSE(fs::exists(out_));
}

TEST_F(ClipExport, JoinsTheListedSegmentsAndAnnouncesTheClipBeforeAnswering) {
    install_ffmpeg("echo 'some warning' >&2\necho clip > \"$clip\"\nexit 0");
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    cut();
    run_frames();
    const SaveAnswer answer = start_save(*app_, state_, out_).get();
    const auto& saved = answer.result;
    ASSERT_TRUE(saved) << saved.error();
    // One event had already been emitted when the future resolved.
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

    // ffmpeg wrote into a folder of the export's own beside the clip, told that every path is a file.
    const auto args = lines_of(read_text(dir_ / "log" / "args"));
    // The 14 arguments are 10 fixed options, the list, "-c copy" and the clip.
    ASSERT_EQ(args.size(), 14U);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 10),
              (std::vector<std::string>{"-hide_banner", "-nostdin", "-loglevel", "error", "-n", "-f", "concat", "-safe",
                                        "0", "-i"}));
    const std::string work = "file:" + out_ + "/.MarrowFin-export-";
    // The list and the clip both sit in a hidden work folder under the output folder, named with
    // the same seconds as the clip.
    EXPECT_TRUE(args[10].starts_with(work) && args[10].ends_with("/concat_" + seconds + ".txt")) << args[10];
    EXPECT_EQ(std::vector<std::string>(args.begin() + 11, args.begin() + 13), (std::vector<std::string>{"-c", "copy"}));
    EXPECT_TRUE(args[13].starts_with(work) && args[13].ends_with("/MarrowFin-Replay_" + seconds + ".mp4")) << args[13];
    // The segment listed before and the one the cut closed, and no line feed after the last.
    EXPECT_EQ(read_text(dir_ / "log" / "list"), "file 'file:" + segment(1) + "'\nfile 'file:" + segment(2) + "'");
    // Only the clip remains in the output folder; the work folder is gone.
    EXPECT_EQ(files_in(out_), (std::set<std::string>{clip.filename().string()}));
    EXPECT_TRUE(lists_left().empty());
    // The buffer goes on: nothing was taken out of the list.
    stop_frames();
    EXPECT_GE(listed().size(), 2U);
}

TEST_F(ClipExport, AFailedRunSaysHowFfmpegEndedWithItsLastErrorLineAndLeavesNothing) {
    struct Case {
        std::string body;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"printf 'first\\r\\nsecond\\n  \\n' >&2\nexit 1", "ffmpeg endete mit Code 1: second"},
        {"exit 3", "ffmpeg endete mit Code 3"},
        // A partial clip, then the end by a signal.
        {"head -c 4096 /dev/zero > \"$clip\"\necho 'Error writing trailer' >&2\nkill -9 $$",
         "ffmpeg wurde durch Signal 9 (Killed) beendet: Error writing trailer"},
    };
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    cut();
    // The same buffer and cut serve every case; each case replaces the script before saving.
    for (const auto& [body, answer] : cases) {
        install_ffmpeg(body);
        EXPECT_EQ(save().error(), "ffmpeg-Fehler beim Zusammenfuegen: " + answer);
        EXPECT_TRUE(files_in(out_).empty()) << body;
        EXPECT_TRUE(lists_left().empty());
    }
    // No event is emitted for any failed save.
    EXPECT_TRUE(app_->emitted().empty());
}

TEST_F(ClipExport, AMissingFfmpegAnswersTheSystemTextAndLeavesNothing) {
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    cut();
    // With no script in bin_, starting ffmpeg fails with ENOENT, and its system text is the
    // answer.
    EXPECT_EQ(save().error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(files_in(out_).empty());
    EXPECT_TRUE(lists_left().empty());
}

TEST_F(ClipExport, AnUnreadableProgramPathAnswersTheSystemText) {
    // An app whose own program path cannot be read fails the save the same way.
    ReplayFakeApp lost(std::unexpected(shell::system_error(ENOENT)));
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    cut();
    EXPECT_EQ(start_save(lost, state_, out_).get().result.error(), "No such file or directory (os error 2)");
}

TEST_F(ClipExport, AnEmptyOrRelativeFolderIsRefusedBeforeAnyWait) {
    install_ffmpeg("exit 0");
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    EXPECT_EQ(start_save(*app_, state_, "").get().result.error(), "Kein Ausgabeordner angegeben.");
    // A URL-like string is not an absolute path, so it is refused before any cut is asked for.
    EXPECT_EQ(start_save(*app_, state_, "http://127.0.0.1:9/upload").get().result.error(),
              "Der Ausgabeordner muss ein absoluter Pfad sein: http://127.0.0.1:9/upload");
    EXPECT_FALSE(state_.cut_requested->load());
    // Nothing named "http:" is created in the working directory.
    EXPECT_FALSE(fs::exists("http:"));
}

TEST_F(ClipExport, ATakenNameGetsASuffixAndAPlantedLinkIsNeverFollowed) {
    install_ffmpeg("echo clip > \"$clip\"\nexit 0");
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    cut();
    fs::create_directories(out_);
    const fs::path target = dir_ / "target.txt";
    std::ofstream(target) << "mine";
    // Links under every name the next seconds give, one of them dangling.
    const auto now = *unix_seconds_now();
    // Five seconds of names are covered, in case the clock moves during the save. The plain name
    // links to the target and "-2" dangles, so the save is expected to land on "-3".
    for (auto t = now; t < now + 5; ++t) {
        const std::string stem = "MarrowFin-Replay_" + std::to_string(t);
        fs::create_symlink(target, fs::path(out_) / (stem + ".mp4"));
        fs::create_symlink(dir_ / "nowhere.mp4", fs::path(out_) / (stem + "-2.mp4"));
    }
    run_frames();
    const auto saved = save();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(saved->output_path.ends_with("-3.mp4")) << saved->output_path;
    EXPECT_EQ(read_text(saved->output_path), "clip\n");
    EXPECT_EQ(read_text(target), "mine");
    // The dangling link's target was not created, so neither link was written through.
    EXPECT_FALSE(fs::exists(dir_ / "nowhere.mp4"));
}

TEST_F(ClipExport, AnEndedCaptureIsSavedFromWhatItListedWithoutWaiting) {
    install_ffmpeg("echo clip > \"$clip\"\nexit 0");
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    cut();
    // Removing the captured monitor ends the capture; wait_until_ended waits for that.
    backend_->remove_monitor("FAKE-1");
    wait_until_ended();
    const auto started = std::chrono::steady_clock::now();
    const auto saved = save();
    ASSERT_TRUE(saved) << saved.error();
    // No cut can come: none is asked for, and the bound of 5 seconds is not waited out.
    EXPECT_FALSE(state_.cut_requested->load());
    // Well under the 5-second bound, so the save did not wait for a cut.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(read_text(dir_ / "log" / "list"), "file 'file:" + segment(1) + "'\nfile 'file:" + segment(2) + "'");
}

TEST_F(ClipExport, AfterAnEncoderErrorTheFinishedSegmentsAreSavedAndTheStopCleansUp) {
    install_ffmpeg("echo clip > \"$clip\"\nexit 0");
    capture::fake::EncoderFaults full;
    // The pair's 2 with an error text makes the encoder fail to end segment 2 with this message.
    full.end_file_error = std::pair<std::size_t, std::string>{2, "Windows API error: No space left on device"};
    backend_->set_encoder_faults(1, full);
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    cut();
    cut();    // segment 2 cannot be ended
    frame();  // the encoder answers the error: the capture ends
    wait_until_ended();

    const auto saved = save();
    ASSERT_TRUE(saved) << saved.error();
    // Only segment 1 was finished, so only it is joined.
    EXPECT_EQ(read_text(dir_ / "log" / "list"), "file 'file:" + segment(1) + "'");
    // The list went beside the clip, not into the full segment folder.
    EXPECT_TRUE(lines_of(read_text(dir_ / "log" / "args")).at(10).starts_with("file:" + out_ + "/"));

    const auto stopped = stop_replay_buffer(state_);
    // The stop reports the encoder's error, yet it still empties the list and the segment folder.
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(),
              "Windows capture error: Frame handler error: Windows API error: No space left on device");
    EXPECT_TRUE(listed().empty());
    EXPECT_TRUE(files_in(segments_).empty());
}

TEST_F(ClipExport, WithAFullListTheWaitEndsAtTheCutAndCopiedSegmentsSurviveUntilFfmpegEnds) {
    // While "ffmpeg" runs, the test rotates twice, pruning both copied segments from the list.
    install_ffmpeg(
        "touch \"$log/running\"\nwhile [ ! -e \"$log/rotated\" ]; do sleep 0.02; done\n"
        "gone=$(sed -e \"s/^file 'file://\" -e \"s/'$//\" \"$list\" | while read -r f; do [ -f \"$f\" ] || echo "
        "\"$f\"; done)\n"
        "[ -z \"$gone\" ] || { echo \"gone: $gone\" >&2; exit 1; }\necho clip > \"$clip\"\nexit 0");
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 0, segments_));  // at most 2
    cut();
    cut();
    ASSERT_EQ(listed().size(), 2U);

    run_frames();
    const auto started = std::chrono::steady_clock::now();
    // The save runs asynchronously and is collected at the end.
    auto pending = start_save(*app_, state_, out_);
    while (!fs::exists(dir_ / "log" / "running")) std::this_thread::sleep_for(5ms);
    // Without the change of the list's newest entry the wait would take all of its 5 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    stop_frames();
    // The cut the save took closed segment 3, and the limit of two pushed segment 1 out of the
    // list.
    EXPECT_EQ(read_text(dir_ / "log" / "list"), "file 'file:" + segment(2) + "'\nfile 'file:" + segment(3) + "'");
    cut();
    cut();
    // Two more cuts prune segments 2 and 3 from the list, yet segment 2's file still exists while
    // the export uses it.
    EXPECT_EQ(listed(), (std::vector<std::string>{segment(4), segment(5)}));
    EXPECT_TRUE(fs::exists(segment(2)));
    // Creating the rotated marker lets the waiting script check that its segments still exist and
    // then write the clip.
    std::ofstream(dir_ / "log" / "rotated") << "";

    auto saved = pending.get().result;
    ASSERT_TRUE(saved) << saved.error();
    // Once the export is over the pruned copies go.
    EXPECT_FALSE(fs::exists(segment(2)));
    EXPECT_FALSE(fs::exists(segment(3)));
    EXPECT_TRUE(fs::exists(segment(4)));
}

TEST_F(ClipExport, ExportsRunOneAfterAnotherIntoDistinctFiles) {
    install_ffmpeg(
        "echo \"begin $clip\" >> \"$log/order\"\nsleep 0.3\necho \"$clip\" > \"$clip\"\n"
        "echo end >> \"$log/order\"\nexit 0");
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    cut();
    run_frames();
    auto first = start_save(*app_, state_, out_);
    auto second = start_save(*app_, state_, out_);
    const auto one = first.get().result;
    const auto two = second.get().result;
    ASSERT_TRUE(one && two);
    EXPECT_NE(one->output_path, two->output_path);
    EXPECT_EQ(files_in(out_).size(), 2U);
    const auto order = lines_of(read_text(dir_ / "log" / "order"));
    ASSERT_EQ(order.size(), 4U);
    EXPECT_TRUE(order[0].starts_with("begin "));
    EXPECT_EQ(order[1], "end");
    EXPECT_TRUE(order[2].starts_with("begin "));
    EXPECT_EQ(order[3], "end");
    EXPECT_EQ(app_->emitted().size(), 2U);
}

TEST_F(ClipExport, AfterABurstOfSavesTheNextSaveStillHoldsTheBufferLength) {
    install_ffmpeg("echo clip > \"$clip\"\nexit 0");
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    for (int second = 0; second < 90; ++second) {
        backend_->advance_clock(1s);
        frame();
    }
    run_frames(100ms);
    // Twelve quick saves each force a cut, which leaves a run of short segments before the
    // thirteenth save.
    for (int burst = 0; burst < 12; ++burst) ASSERT_TRUE(save());
    ASSERT_TRUE(save());
    stop_frames();

    // From the first frame of the oldest joined segment to the first of the one after the newest.
    std::map<std::string, std::int64_t> first_frame;
    std::vector<std::string> opened;
    for (const auto& file : backend_->encoders()) {
        opened.push_back(file.path);
        if (!file.frames.empty()) first_frame[file.path] = file.frames.front().time_100ns;
    }
    const auto paths = joined();
    ASSERT_FALSE(paths.empty());
    // The encoder file opened right after the newest joined segment; its first frame marks where
    // the covered span ends.
    const auto after_newest = std::find(opened.begin(), opened.end(), paths.back()) + 1;
    ASSERT_NE(after_newest, opened.end());
    const auto covered =
        std::chrono::duration<double>((first_frame.at(*after_newest) - first_frame.at(paths.front())) * 100ns);
    EXPECT_GE(covered.count(), 60.0) << paths.size() << " segments";

    // Regular segments bring the list back to its count.
    for (int second = 0; second < 90; ++second) {
        backend_->advance_clock(1s);
        frame();
    }
    // After 90 more one-second frames, the list is back at the count max_segments_for(60) allows.
    EXPECT_EQ(listed().size(), max_segments_for(60));
}

TEST_F(ClipExport, AStopRightAfterASaveHandsTheSaveItsFootage) {
    install_ffmpeg("echo clip > \"$clip\"\nexit 0");
    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    cut();
    cut();
    frame();
    auto pending = start_save(*app_, state_, out_);
    // The save has begun once it asked for its cut; no frame comes to take it.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Polls for up to 30 seconds until the save has asked for its cut.
    while (!state_.cut_requested->load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(state_.cut_requested->load());
    // The stop comes while the save waits, with no frames flowing.
    ASSERT_TRUE(stop_replay_buffer(state_));

    const auto saved = pending.get().result;
    ASSERT_TRUE(saved) << saved.error();
    // The segment the stop finished is part of the clip.
    EXPECT_EQ(joined(), (std::vector<std::string>{segment(1), segment(2), segment(3)}));
    // Once the save is over, the stop's deletion goes ahead.
    EXPECT_TRUE(files_in(segments_).empty());
}

// ftyp, mdat and moov boxes: what ffmpeg leaves once its clip is whole.
std::string whole_mp4() {
    using namespace std::string_literals;
    // Each box starts with its 4-byte big-endian length: 16, 12 and 8, matching the bytes that
    // follow each one.
    return "\0\0\0\x10"s + "ftypisom\0\0\0\0"s + "\0\0\0\x0c"s + "mdat1234" + "\0\0\0\x08"s + "moov";
}
// While it writes, the media box runs to the end and no movie header follows.
std::string unfinished_mp4() {
    using namespace std::string_literals;
    return "\0\0\0\x10"s + "ftypisom\0\0\0\0"s + "\0\0\0\0"s + "mdat12345678";
}

TEST_F(ClipExport, ASaveFinishesWhatKilledExportsLeftBehind) {
    install_ffmpeg("echo clip > \"$clip\"\nexit 0");
    const fs::path out(out_);
    auto leave = [&](const std::string& folder, const std::string& name, const std::string& bytes) {
        fs::create_directories(out / folder);
        std::ofstream(out / folder / name, std::ios::binary) << bytes;
    };
    leave(".MarrowFin-export-whole1", "concat_100.txt", "file 'file:/x'");
    // Expected: this whole clip is moved out under the suffix -2, because the user's file already
    // holds the plain name.
    leave(".MarrowFin-export-whole1", "MarrowFin-Replay_100.mp4", whole_mp4());
    std::ofstream(out / "MarrowFin-Replay_100.mp4") << "the user's";
    leave(".MarrowFin-export-broken", "concat_101.txt", "file 'file:/x'");
    // Expected: this folder, with an unfinished clip and nothing writing it, is removed entirely.
    leave(".MarrowFin-export-broken", "MarrowFin-Replay_101.mp4", unfinished_mp4());
    // An ffmpeg that outlived its killed run still writes this one.
    leave(".MarrowFin-export-writer", "MarrowFin-Replay_102.mp4", unfinished_mp4());
    // Holding the file open for appending keeps it being written throughout the save.
    std::ofstream still_writing(out / ".MarrowFin-export-writer" / "MarrowFin-Replay_102.mp4", std::ios::app);
    leave(".MarrowFin-export-unknown", "concat_103.txt", "file 'file:/x'");
    // Expected: the concat list here is removed, while notes.txt and the folder are kept.
    leave(".MarrowFin-export-unknown", "notes.txt", "mine");
    // An export that still runs holds its folder.
    leave(".MarrowFin-export-running", "MarrowFin-Replay_104.mp4", whole_mp4());
    // lock_export_folder returns a descriptor of at least 0 that holds the lock until the close
    // after the save.
    const int running = lock_export_folder((out / ".MarrowFin-export-running").string());
    ASSERT_GE(running, 0);

    ASSERT_TRUE(start_replay_buffer(state_, std::nullopt, std::nullopt, 60, segments_));
    cut();
    run_frames();
    const auto saved = save();
    ::close(running);
    ASSERT_TRUE(saved) << saved.error();

    // The broken folder and whole1's folder are gone. The writer, unknown and running folders stay
    // beside both clips and the new save.
    EXPECT_EQ(files_in(out),
              (std::set<std::string>{"MarrowFin-Replay_100.mp4", "MarrowFin-Replay_100-2.mp4",
                                     fs::path(saved->output_path).filename().string(), ".MarrowFin-export-writer",
                                     ".MarrowFin-export-unknown", ".MarrowFin-export-running"}));
    EXPECT_EQ(read_text(out / "MarrowFin-Replay_100-2.mp4"), whole_mp4());
    EXPECT_EQ(read_text(out / "MarrowFin-Replay_100.mp4"), "the user's");
    EXPECT_EQ(files_in(out / ".MarrowFin-export-writer"), (std::set<std::string>{"MarrowFin-Replay_102.mp4"}));
    EXPECT_EQ(files_in(out / ".MarrowFin-export-unknown"), (std::set<std::string>{"notes.txt"}));
    EXPECT_EQ(files_in(out / ".MarrowFin-export-running"), (std::set<std::string>{"MarrowFin-Replay_104.mp4"}));
}

}  // namespace
}  // namespace reelkeeper::test
