// The real H.264 encoder: capture times land on the nominal frame grid, one slot per frame, so
// a plain decode sees strictly increasing time stamps even when grabs jitter.
#include <capture/backend.h>
#include <capture/encoder.h>
#include <gtest/gtest.h>

#include "video_probe.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <unistd.h>

namespace capture {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

CapturedFrame grey_frame(Size size, std::uint8_t level, Clock::time_point at) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t{size.width} * size.height * 4, level);
    auto pixels = std::make_shared<FramePixels>();
    pixels->width = size.width;
    pixels->height = size.height;
    pixels->stride = size.width * 4;
    pixels->data = bytes->data();
    pixels->storage = bytes;
    return CapturedFrame(pixels, at);
}

TEST(FfmpegEncoder, JitteredCaptureTimesBecomeDistinctSlotsOfTheFrameRate) {
    select_backend(nullptr);
    const auto path = (fs::temp_directory_path() / ("encoder_grid_" + std::to_string(::getpid()) + ".mp4")).string();
    EncoderSettings settings;
    settings.video.width = 64;
    settings.video.height = 48;
    settings.video.bitrate = 500'000;
    auto encoder = open_encoder(path, settings);
    ASSERT_TRUE(encoder) << encoder.error();

    // Two grabs within one frame interval, one late grab followed by an early one, and a pause.
    const auto t0 = Clock::now();
    const std::chrono::milliseconds at[] = {0ms, 10ms, 12ms, 40ms, 41ms, 1000ms};
    const double expected_slots[] = {0, 1, 2, 3, 4, 60};
    std::uint8_t level = 0;
    for (auto offset : at) ASSERT_TRUE(encode_frame(*encoder, grey_frame({64, 48}, level += 40, t0 + offset)));
    ASSERT_TRUE(finish_encoder(std::move(*encoder)));

    const auto info = reelkeeper::test::probe_video(path);
    ASSERT_EQ(info.frame_times.size(), std::size(expected_slots));
    for (std::size_t i = 0; i < info.frame_times.size(); ++i)
        EXPECT_NEAR(info.frame_times[i] * 60, expected_slots[i], 1e-3) << i;
    EXPECT_EQ(reelkeeper::test::decode_complaints(path), "");
    fs::remove(path);
}

}  // namespace
}  // namespace capture
