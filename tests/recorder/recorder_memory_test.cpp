// An encoder that falls far behind costs frames, not memory: the queue before it is bounded.
#include "capture_windows.h"

#include <capture/fake_backend.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace reelkeeper {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Resident memory now and at its peak, in MiB, as the kernel counts it.
struct Resident {
    double now_mib = 0;
    double peak_mib = 0;
};

Resident resident() {
    Resident r;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) r.now_mib = std::stod(line.substr(6)) / 1024;
        if (line.starts_with("VmHWM:")) r.peak_mib = std::stod(line.substr(6)) / 1024;
    }
    return r;
}

// Under a sanitizer, resident memory counts the sanitizer's own keeping (freed frames wait in its
// quarantine, shadow memory grows with them), not the queue's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool memory_is_the_sanitizers = true;
#else
constexpr bool memory_is_the_sanitizers = false;
#endif

TEST(RecorderMemory, StaysBoundedWhileASlowEncoderFallsBehind) {
    if (memory_is_the_sanitizers) GTEST_SKIP() << "resident memory is not the program's under a sanitizer";
    auto fake = std::make_shared<capture::fake::FakeBackend>();  // one 1920x1080 monitor: 8 MiB a frame
    capture::fake::EncoderFaults slow;
    slow.write_delay = 50ms;
    fake->set_encoder_faults(1, slow);
    capture::select_backend(fake);
    const fs::path dir = fs::temp_directory_path() / ("recorder_memory_" + std::to_string(::getpid()));
    fs::remove_all(dir);

    RecordingState state;
    const double before = resident().now_mib;
    ASSERT_TRUE(start_recording(state, std::nullopt, std::nullopt, dir.string()));
    // 300 changes of the screen in about a second; the encoder takes 20 pictures in that time.
    for (int i = 0; i < 300; ++i) {
        fake->emit_frame();
        std::this_thread::sleep_for(3ms);
    }
    ASSERT_TRUE(fake->wait_idle(30s));
    ASSERT_TRUE(stop_recording(state));
    const double grown = resident().peak_mib - before;
    capture::select_backend(nullptr);
    fs::remove_all(dir);

    const auto files = fake->encoders();
    ASSERT_EQ(files.size(), 1U);
    // Changes were left out: all of them would have taken the encoder 15 s. How many depends on
    // how far a loaded machine stretches the second.
    EXPECT_LT(files[0].frames.size(), 300U);
    EXPECT_GT(files[0].frames.size(), 5U);
    // ...and what waits is a few pictures: the queue, the one being encoded, the one grabbed.
    EXPECT_LT(grown, 8.0 * (capture::encoder_queue_frames + 2) + 40) << "grew by " << grown << " MiB";
}

}  // namespace
}  // namespace reelkeeper
