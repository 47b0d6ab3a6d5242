// start_recording, stop_recording and recording_active over the fake capture backend.
#include "capture_windows.h"

#include <capture/fake_backend.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace reelkeeper {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using capture::fake::EncoderFaults;
using capture::fake::FakeBackend;
using capture::fake::FakeMonitor;
using capture::fake::StartFaults;

// Each helper returns a fault set with one fault filled in and every other field left at its
// default.
EncoderFaults open_fails(capture::Error error) {
    EncoderFaults faults;
    faults.open_error = std::move(error);
    return faults;
}
EncoderFaults encode_fails_at(std::size_t frame, std::string text) {
    EncoderFaults faults;
    faults.encode_error = std::pair{frame, std::move(text)};
    return faults;
}
EncoderFaults transcode_fails_at(std::size_t frame, std::string text) {
    EncoderFaults faults;
    faults.transcode_error = std::pair{frame, std::move(text)};
    return faults;
}
EncoderFaults finish_fails(std::string text) {
    EncoderFaults faults;
    faults.finish_error = std::move(text);
    return faults;
}
StartFaults border_unsupported() {
    StartFaults faults;
    faults.border_toggle_unsupported = true;
    return faults;
}
StartFaults device_fails(std::string text) {
    StartFaults faults;
    faults.device_error = std::move(text);
    return faults;
}

// Installs a fake backend with a single 64x48 monitor, FAKE-1. Each test gets its own folder,
// named from the process id and the test name, which is wiped before and after the test.
class RecorderOnFake : public ::testing::Test {
protected:
    void SetUp() override {
        FakeMonitor small;
        small.device_name = "FAKE-1";
        small.friendly_name = "Fake";
        small.width = 64;
        small.height = 48;
        fake_->set_monitors({small});
        capture::select_backend(fake_);
        dir_ = fs::temp_directory_path() / ("recorder_fake_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override {
        // A recording left running is stopped first. Then the capture is reset and the backend
        // deselected, so no test inherits state from another.
        if (recording_active(state_)) (void)stop_recording(state_);
        state_.capture.reset();
        capture::select_backend(nullptr);
        fs::remove_all(dir_);
    }

    // Records into dir_. Both options left empty should select the first monitor and an 8,000,000
    // bitrate, as the first test checks.
    std::expected<std::string, std::string> start(std::optional<std::uint64_t> index = std::nullopt) {
        return start_recording(state_, index, std::nullopt, dir_.string());
    }

    // Gives up silently after 5 s. The expectations that follow catch a capture that never ended.
    void wait_until_ended() {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (recording_active(state_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    }

    std::shared_ptr<FakeBackend> fake_ = std::make_shared<FakeBackend>();
    RecordingState state_;
    fs::path dir_;
};

TEST_F(RecorderOnFake, RecordsFromStartToStopIntoOneFinishedFile) {
    EXPECT_FALSE(recording_active(state_));
    const auto path = start();
    ASSERT_TRUE(path) << path.error();
    const auto expected_prefix = (dir_ / "MarrowFin-Clip_").string();
    EXPECT_TRUE(path->starts_with(expected_prefix)) << *path;
    EXPECT_TRUE(path->ends_with(".mp4"));
    EXPECT_TRUE(recording_active(state_));

    fake_->emit_frames(3);
    // Waiting until idle makes every emitted frame reach the encoder before the stop.
    ASSERT_TRUE(fake_->wait_idle());
    ASSERT_TRUE(stop_recording(state_));
    EXPECT_FALSE(recording_active(state_));

    const auto encoders = fake_->encoders();
    ASSERT_EQ(encoders.size(), 1U);
    EXPECT_EQ(encoders[0].path, *path);
    EXPECT_TRUE(encoders[0].finished);
    EXPECT_EQ(encoders[0].frames.size(), 3U);
    EXPECT_EQ(encoders[0].frames[0].time_100ns, 0);
    const auto& video = encoders[0].settings.video;
    EXPECT_EQ(std::tie(video.width, video.height, video.bitrate), std::make_tuple(64U, 48U, 8'000'000U));
    // A second stop finds nothing running and is refused.
    EXPECT_EQ(stop_recording(state_).error(), "Keine laufende Aufnahme.");
}

TEST_F(RecorderOnFake, ASecondStartLeavesTheRunningRecordingAlone) {
    ASSERT_TRUE(start());
    const auto other = dir_ / "other";
    EXPECT_EQ(start_recording(state_, std::nullopt, 1, other.string()).error(), "Es läuft bereits eine Aufnahme.");
    // The refused start must not create its folder.
    EXPECT_FALSE(fs::exists(other));
    EXPECT_TRUE(recording_active(state_));
    EXPECT_EQ(fake_->encoders().size(), 1U);
}

TEST_F(RecorderOnFake, AFolderWithTrailingSeparatorAndMissingParentsIsCreated) {
    const auto nested = (dir_ / "a" / "b").string() + "/";
    const auto path = start_recording(state_, 0, 4294968, nested);
    ASSERT_TRUE(path) << path.error();
    // The trailing separator must not give a doubled slash in the file path.
    EXPECT_EQ(path->find("//"), std::string::npos) << *path;
    EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b"));
    // The expected bitrate for 4294968 is 4294967295, the largest 32-bit unsigned value.
    EXPECT_EQ(fake_->encoders()[0].settings.video.bitrate, 4294967295U);
}

TEST_F(RecorderOnFake, QuickPairsOfStartAndStopGiveOneFileEach) {
    std::set<std::string> paths;
    for (int i = 0; i < 20; ++i) {
        const auto path = start();
        ASSERT_TRUE(path) << path.error();
        paths.insert(*path);
        ASSERT_TRUE(stop_recording(state_));
    }
    // Twenty starts, likely within the same second, still give twenty distinct names and twenty
    // files on disk.
    EXPECT_EQ(paths.size(), 20U);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 20U);
    // The first name of a second goes without a suffix, the next ones get -2, -3, ...
    const auto first = fs::path(*paths.begin()).stem().string();
    EXPECT_TRUE(first.starts_with("MarrowFin-Clip_")) << first;
}

TEST_F(RecorderOnFake, TakenNamesGetASuffixAndAPlantedLinkIsNeverFollowed) {
    fs::create_directories(dir_);
    const fs::path target = dir_ / "target.txt";
    std::ofstream(target) << "mine";
    const auto now = *unix_seconds_now();
    // For this second and the next four, a symlink takes the plain name and a directory takes the
    // -2 name. The first free name is then -3, even if the clock ticks before start.
    for (auto t = now; t < now + 5; ++t) {
        const std::string stem = "MarrowFin-Clip_" + std::to_string(t);
        fs::create_symlink(target, dir_ / (stem + ".mp4"));
        fs::create_directories(dir_ / (stem + "-2.mp4"));
    }
    const auto path = start();
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(path->ends_with("-3.mp4")) << *path;
    ASSERT_TRUE(stop_recording(state_));
    EXPECT_TRUE(fs::is_regular_file(*path));
    std::ifstream in(target);
    // The target keeps its content, so the recording never wrote through the link.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
}

TEST_F(RecorderOnFake, ANameTakenWhileTheEncoderOpensGetsTheNextSuffix) {
    // The first encoder open fails with EEXIST, which counts as a taken name. A second encoder
    // then opens the -2 name, hence two encoders.
    fake_->set_encoder_faults(1, open_fails(capture::io_error(EEXIST)));
    const auto path = start();
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(path->ends_with("-2.mp4")) << *path;
    EXPECT_EQ(fake_->encoders().size(), 2U);
}

TEST_F(RecorderOnFake, AnEmptyOrRelativeFolderIsRefused) {
    EXPECT_EQ(start_recording(state_, std::nullopt, std::nullopt, "").error(), "Kein Ausgabeordner angegeben.");
    EXPECT_EQ(start_recording(state_, std::nullopt, std::nullopt, "Videos").error(),
              "Der Ausgabeordner muss ein absoluter Pfad sein: Videos");
    // The relative folder must not be created under the working directory.
    EXPECT_FALSE(fs::exists("Videos"));
    EXPECT_TRUE(fake_->encoders().empty());
}

TEST_F(RecorderOnFake, AFileDeletedWhileRecordingIsAnErrorAtTheStop) {
    const auto path = start();
    ASSERT_TRUE(path) << path.error();
    fake_->emit_frames(2);
    ASSERT_TRUE(fake_->wait_idle());
    // The whole folder is deleted while the capture is still running.
    fs::remove_all(dir_);
    const auto stopped = stop_recording(state_);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Die Aufnahme-Datei ist nicht mehr vorhanden: " + *path);
    EXPECT_FALSE(recording_active(state_));
    // The failed stop still ended the recording, so a second stop finds nothing to stop.
    EXPECT_EQ(stop_recording(state_).error(), "Keine laufende Aufnahme.");
}

TEST_F(RecorderOnFake, AnEncoderThatCannotOpenLeavesTheEmptyFile) {
    fake_->set_encoder_faults(1, open_fails(capture::make_error(capture::ErrorKind::platform_call, "no encoder")));
    // The backend's error text is wrapped in two prefixes on its way out.
    EXPECT_EQ(start().error(), "New handler error: Windows API error: no encoder");
    ASSERT_EQ(fake_->encoders().size(), 1U);
    // The file was created before the encoder failed, and it is left behind empty.
    EXPECT_EQ(fs::file_size(fake_->encoders()[0].path), 0U);
}

TEST_F(RecorderOnFake, WithoutBorderToggleTheStartFailsAfterTheFileWasFinished) {
    fake_->set_start_faults(border_unsupported());
    EXPECT_EQ(
        start().error(),
        "Graphics capture error: Toggling the capture border is not supported by the Graphics Capture API on this "
        "platform.");
    // The file was already created and finished, with no frames, before the border-toggle check
    // failed.
    EXPECT_TRUE(fs::is_directory(dir_));
    const auto encoders = fake_->encoders();
    ASSERT_EQ(encoders.size(), 1U);
    EXPECT_TRUE(encoders[0].finished);
    EXPECT_TRUE(encoders[0].frames.empty());
    EXPECT_TRUE(fs::exists(encoders[0].path));
    EXPECT_FALSE(recording_active(state_));
    EXPECT_EQ(stop_recording(state_).error(), "Keine laufende Aufnahme.");
}

TEST_F(RecorderOnFake, AFrameErrorEndsTheCaptureAndTheStopReportsIt) {
    // With the failure set at 3, only 2 frames reach the file, and the capture ends by itself.
    fake_->set_encoder_faults(1, encode_fails_at(3, "Failed to send frame: gone"));
    ASSERT_TRUE(start());
    fake_->emit_frames(5);
    wait_until_ended();
    EXPECT_FALSE(recording_active(state_));
    // The encoder stays open until the stop releases the handler.
    EXPECT_FALSE(fake_->encoders()[0].finished);
    // The ended capture still occupies the state until the stop, so a new start is refused.
    EXPECT_EQ(start().error(), "Es läuft bereits eine Aufnahme.");

    EXPECT_EQ(stop_recording(state_).error(), "Windows capture error: Frame handler error: Failed to send frame: gone");
    const auto encoder = fake_->encoders()[0];
    EXPECT_TRUE(encoder.finished);
    // Finishing happens at the stop, and it keeps the 2 frames written before the error.
    EXPECT_EQ(encoder.frames.size(), 2U);
    EXPECT_EQ(stop_recording(state_).error(), "Keine laufende Aufnahme.");
}

TEST_F(RecorderOnFake, ATranscodeErrorSurfacesAtTheNextFrame) {
    // The failure at frame 1 is only reported when the next frame arrives. That is why a second
    // frame is emitted, after waiting for the first.
    fake_->set_encoder_faults(1, transcode_fails_at(1, "Windows API error: disk full"));
    ASSERT_TRUE(start());
    fake_->emit_frame();
    ASSERT_TRUE(fake_->wait_idle());
    fake_->emit_frame();
    wait_until_ended();
    EXPECT_EQ(stop_recording(state_).error(),
              "Windows capture error: Frame handler error: Windows API error: disk full");
}

TEST_F(RecorderOnFake, TheMonitorGoingAwayFinishesTheFileAtOnce) {
    ASSERT_TRUE(start());
    fake_->emit_frames(2);
    ASSERT_TRUE(fake_->wait_idle());
    // Removing the monitor ends the capture and finishes the file without a stop.
    fake_->remove_monitor("FAKE-1");
    wait_until_ended();
    EXPECT_FALSE(recording_active(state_));
    EXPECT_TRUE(fake_->encoders()[0].finished);
    EXPECT_EQ(start().error(), "Es läuft bereits eine Aufnahme.");
    // After such an end, the stop succeeds and clears the state.
    EXPECT_TRUE(stop_recording(state_));
    EXPECT_EQ(stop_recording(state_).error(), "Keine laufende Aufnahme.");
}

TEST_F(RecorderOnFake, AFailedFinishAtTheClosingIsTheStopsAnswer) {
    fake_->set_encoder_faults(1, finish_fails("Windows API error: trailer"));
    ASSERT_TRUE(start());
    // No frames are emitted. The monitor removal alone triggers the finishing that fails.
    fake_->remove_monitor("FAKE-1");
    wait_until_ended();
    EXPECT_EQ(stop_recording(state_).error(), "Windows capture error: Frame handler error: Windows API error: trailer");
}

TEST_F(RecorderOnFake, StartFailuresBeforeTheCaptureRuns) {
    // Index 1 names no monitor, since only index 0 exists. The start fails before the folder is
    // made.
    EXPECT_EQ(start(1).error(), "Failed to find the specified monitor.");
    EXPECT_FALSE(fs::exists(dir_));  // nothing was created

    fake_->set_start_faults(device_fails("no display"));
    // The device error comes before any encoder is created.
    EXPECT_EQ(start().error(), "DirectX error: no display");
    EXPECT_TRUE(fake_->encoders().empty());  // before the handler
    EXPECT_FALSE(recording_active(state_));
}

}  // namespace
}  // namespace reelkeeper
