// A recording whose program is killed outright keeps what it wrote up to its last fragment.
#include "capture_windows.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <thread>

#include "frame_reader.h"
#include "moving_pattern.h"
#include "video_probe.h"
#include "xvfb_display.h"

namespace reelkeeper {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(RecorderCrash, AKilledRecordingReadsUpToItsLastSecondsWithoutError) {
    test::XvfbDisplay display(320, 240);
    // The folder name carries the process id, and any earlier contents are removed, so the later
    // check for exactly one file sees only what this run's child wrote.
    const fs::path dir = fs::temp_directory_path() / ("recorder_crash_" + std::to_string(::getpid()));
    fs::remove_all(dir);

    // The child records until it is killed; nothing of it is unwound.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RecordingState state;
        // The child records at 2000 kbps on the default monitor; if the start fails it exits with
        // code 1, WIFSIGNALED is then false, and the parent's assertion reports that the recording
        // did not start.
        if (!start_recording(state, std::nullopt, 2000, dir.string())) ::_exit(1);
        // The child only waits, so the SIGKILL from the parent is what ends it, in the middle of
        // writing.
        for (;;) ::pause();
    }
    MovingPattern pattern(display.name(), 320, 240);
    pattern.start();
    // The pattern moves for six seconds before the kill, which leaves room for the four seconds
    // that the checks below require to read back.
    std::this_thread::sleep_for(6s);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    pattern.stop();
    ASSERT_TRUE(WIFSIGNALED(status)) << "the recording did not start";

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1U);
    const std::string path = files[0].string();

    const auto info = test::probe_video(path);
    EXPECT_EQ(info.codec, "h264");
    ASSERT_FALSE(info.frame_times.empty());
    EXPECT_GE(info.frame_times.back(), 4.0);
    // ffmpeg decodes the first 4 seconds at warning level and discards the output, so any text it
    // prints counts as a failure.
    EXPECT_EQ(test::command_output("ffmpeg -nostdin -v warning -i " + test::quoted(path) + " -t 4 -f null - 2>&1"), "");

    const auto back = test::read_back(path, pattern.pattern());
    const auto counts = test::count_frames(back.numbers);
    EXPECT_GE(back.duration_seconds, 4.0);
    EXPECT_EQ(counts.unreadable, 0U);
    // 4 * 60 * 9 / 10 = 216, nine tenths of four seconds' worth of 60 numbered pictures.
    EXPECT_GE(counts.distinct, 4U * 60 * 9 / 10);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace reelkeeper
