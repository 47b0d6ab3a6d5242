// The real H.264 encoder: capture times land on the nominal frame grid, one slot per frame, so
// a plain decode sees strictly increasing time stamps even when grabs jitter; the files of one
// encoder share their headers, each starts with a keyframe, and they join by stream copy into
// one clip without a lost, repeated or mistimed frame.
#include <capture/backend.h>
#include <capture/encoder.h>
#include <gtest/gtest.h>

#include "frame_reader.h"
#include "video_probe.h"

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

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

// Frames handed over faster than the encoder takes them are dropped; these tests want them all.
void wait_taken(Encoder& encoder) {
    while (encoder_counters(encoder).taken < encoder_counters(encoder).queued) std::this_thread::sleep_for(1ms);
}

TEST(FfmpegEncoder, JitteredCaptureTimesBecomeDistinctSlotsOfTheFrameRate) {
    select_backend(nullptr);
    const auto path = (fs::temp_directory_path() / ("encoder_grid_" + std::to_string(::getpid()) + ".mp4")).string();
    EncoderSettings settings;
    settings.video.width = 64;
    settings.video.height = 48;
    settings.video.bitrate = 500'000;
    auto encoder = open_encoder(path, settings);
    ASSERT_TRUE(encoder) << encoder.error().text();

    // Two grabs within one frame interval, one late grab followed by an early one, and a pause.
    const auto t0 = Clock::now();
    const std::chrono::milliseconds at[] = {0ms, 10ms, 12ms, 40ms, 41ms, 1000ms};
    const double expected_slots[] = {0, 1, 2, 3, 4, 60};
    std::uint8_t level = 0;
    for (auto offset : at) {
        ASSERT_TRUE(encode_frame(*encoder, grey_frame({64, 48}, level += 40, t0 + offset)));
        wait_taken(*encoder);
    }
    ASSERT_TRUE(finish_encoder(std::move(*encoder)));

    const auto info = reelkeeper::test::probe_video(path);
    ASSERT_EQ(info.frame_times.size(), std::size(expected_slots));
    for (std::size_t i = 0; i < info.frame_times.size(); ++i)
        EXPECT_NEAR(info.frame_times[i] * 60, expected_slots[i], 1e-3) << i;
    EXPECT_EQ(reelkeeper::test::decode_complaints(path), "");
    fs::remove(path);
}

CapturedFrame pattern_frame(const reelkeeper::test::FramePattern& pattern, std::uint32_t number, Clock::time_point at,
                            bool unchanged = false) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t(pattern.width()) * pattern.height() * 4);
    pattern.draw(number, bytes->data(), pattern.width() * 4);
    auto pixels = std::make_shared<FramePixels>();
    pixels->width = static_cast<std::uint32_t>(pattern.width());
    pixels->height = static_cast<std::uint32_t>(pattern.height());
    pixels->stride = pixels->width * 4;
    pixels->data = bytes->data();
    pixels->storage = bytes;
    pixels->unchanged = unchanged;
    return CapturedFrame(pixels, at);
}

// The files the encoder reported complete, in order.
struct Finished {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> paths;

    FileFinished listener() {
        return [this](const std::string& path) {
            std::lock_guard lock(mutex);
            paths.push_back(path);
            changed.notify_all();
        };
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return paths.size() >= count; });
    }
};

// A fresh folder of the test's own and the settings of a 320x240 picture.
fs::path fresh_folder(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

EncoderSettings small_picture(std::uint32_t bitrate) {
    EncoderSettings settings;
    settings.video.width = 320;
    settings.video.height = 240;
    settings.video.bitrate = bitrate;
    return settings;
}

TEST(FfmpegEncoder, FilesOfOneEncoderShareHeadersAndJoinByStreamCopyWithoutAHole) {
    select_backend(nullptr);
    const fs::path dir = fresh_folder("encoder_files");
    const reelkeeper::test::FramePattern pattern(320, 240);
    const EncoderSettings settings = small_picture(2'000'000);
    Finished finished;
    const std::vector<std::string> names{(dir / "a.mp4").string(), (dir / "b.mp4").string(), (dir / "c.mp4").string()};
    auto encoder = open_encoder(names[0], settings, finished.listener());
    ASSERT_TRUE(encoder) << encoder.error().text();

    // 3 s at 60 frames a second, a new file at 1 s and at 2 s (mid-way between regular keyframes).
    const auto t0 = Clock::now();
    for (std::uint32_t n = 0; n < 180; ++n) {
        const auto at = t0 + n * 16'666'667ns;
        const auto frame = pattern_frame(pattern, n, at);
        if (n == 70 || n == 130) ASSERT_TRUE(encode_frame_into_new_file(*encoder, frame, names[n / 60]));
        else ASSERT_TRUE(encode_frame(*encoder, frame));
        wait_taken(*encoder);
    }
    ASSERT_TRUE(finished.wait_for(2));  // both earlier files are complete while the encoder runs
    ASSERT_TRUE(finish_encoder(std::move(*encoder)));
    EXPECT_EQ(finished.paths, names);

    const std::uint32_t first_numbers[] = {0, 70, 130};
    std::string headers;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto json =
            reelkeeper::test::ffprobe_json("-show_streams -show_data -show_entries packet=flags", names[i]);
        ASSERT_FALSE(json.is_discarded());
        const std::string extradata = json["streams"][0].value("extradata", "");
        EXPECT_FALSE(extradata.empty());
        if (i == 0) headers = extradata;
        EXPECT_EQ(extradata, headers) << names[i];
        EXPECT_EQ(json["packets"][0].value("flags", "").substr(0, 1), "K") << names[i];
        const auto back = reelkeeper::test::read_back(names[i], pattern);
        ASSERT_FALSE(back.numbers.empty());
        EXPECT_EQ(back.numbers.front(), first_numbers[i]) << names[i];
    }

    const std::string list = (dir / "list.txt").string();
    std::ofstream(list) << "file '" << names[0] << "'\nfile '" << names[1] << "'\nfile '" << names[2] << "'\n";
    const std::string clip = (dir / "clip.mp4").string();
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -f concat -safe 0 -i " + reelkeeper::test::quoted(list) +
                           " -c copy " + reelkeeper::test::quoted(clip))
                              .c_str()),
              0);
    EXPECT_EQ(reelkeeper::test::decode_complaints(clip), "");
    const auto back = reelkeeper::test::read_back(clip, pattern, true);
    const auto counts = reelkeeper::test::count_frames(back.numbers);
    EXPECT_EQ(counts.frames, 180U);
    EXPECT_EQ(counts.distinct, 180U);
    EXPECT_EQ(counts.lost, 0U);
    EXPECT_NEAR(back.duration_seconds, 3.0, 1e-3);
    EXPECT_GT(reelkeeper::test::mean(back.psnr), 30.0);
    const auto times = reelkeeper::test::probe_video(clip).frame_times;
    ASSERT_EQ(times.size(), 180U);
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i] * 60, double(i), 1e-3) << i;
    fs::remove_all(dir);
}

// A finished file is an ordinary progressive MP4 to every reader, with its whole duration and
// an index: the header in front of the media while it fits the room kept there, at the end once a
// long file outgrows it.
TEST(FfmpegEncoder, AFinishedFileCarriesItsWholeDurationAndIndexForEveryReader) {
    select_backend(nullptr);
    struct Case {
        const char* name;
        std::uint32_t width, height, frames;
        bool uneven;  // frames one and two slots apart in turn, so the time table cannot be folded
        double seconds;
        bool header_in_front;
    };
    const Case cases[] = {{"ten_seconds", 320, 240, 600, false, 10.0, true},
                          {"long", 64, 48, 6000, true, 8999 / 60.0, false}};
    const fs::path dir = fresh_folder("encoder_layout");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / (std::string(c.name) + ".mp4")).string();
        EncoderSettings settings;
        settings.video.width = c.width;
        settings.video.height = c.height;
        settings.video.bitrate = 500'000;
        auto encoder = open_encoder(path, settings);
        ASSERT_TRUE(encoder) << encoder.error().text();
        const auto t0 = Clock::now();
        std::uint32_t slot = 0;
        for (std::uint32_t n = 0; n < c.frames; ++n) {
            ASSERT_TRUE(
                encode_frame(*encoder, grey_frame({c.width, c.height}, std::uint8_t(n), t0 + slot * 16'666'667ns)));
            slot += c.uneven && n % 2 == 1 ? 2 : 1;
            while (encoder_counters(*encoder).queued - encoder_counters(*encoder).taken >= encoder_queue_frames)
                std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(encoder_counters(*encoder).dropped, 0U);
        ASSERT_TRUE(finish_encoder(std::move(*encoder)));

        const auto boxes = reelkeeper::test::top_level_boxes(path);
        EXPECT_EQ(std::ranges::count(boxes, "moof"), 0);
        ASSERT_EQ(std::ranges::count(boxes, "moov"), 1);
        const auto moov = std::ranges::find(boxes, "moov") - boxes.begin();
        const auto first_media = std::ranges::find(boxes, "mdat") - boxes.begin();
        EXPECT_EQ(moov < first_media, c.header_in_front);

        const auto json =
            reelkeeper::test::ffprobe_json("-show_entries format=duration:stream=duration,nb_frames", path);
        ASSERT_FALSE(json.is_discarded());
        EXPECT_NEAR(std::stod(json["format"].value("duration", "0")), c.seconds, 0.02);
        EXPECT_NEAR(std::stod(json["streams"][0].value("duration", "0")), c.seconds, 0.02);
        EXPECT_EQ(json["streams"][0].value("nb_frames", ""), std::to_string(c.frames));
        EXPECT_NEAR(reelkeeper::test::discovered_seconds(path, dir.string()), c.seconds, 0.02);
        EXPECT_EQ(reelkeeper::test::decode_complaints(path), "");
    }
    fs::remove_all(dir);
}

TEST(FfmpegEncoder, AFileIsCompleteSoonAfterItsLastFrameEvenWhenNoFrameFollows) {
    select_backend(nullptr);
    const fs::path dir = fresh_folder("encoder_still");
    const reelkeeper::test::FramePattern pattern(320, 240);
    const EncoderSettings settings = small_picture(1'000'000);
    Finished finished;
    auto encoder = open_encoder((dir / "a.mp4").string(), settings, finished.listener());
    ASSERT_TRUE(encoder);
    const auto t0 = Clock::now();
    for (std::uint32_t n = 0; n < 10; ++n) {
        ASSERT_TRUE(encode_frame(*encoder, pattern_frame(pattern, n, t0 + n * 16ms)));
        wait_taken(*encoder);
    }
    ASSERT_TRUE(encode_frame_into_new_file(*encoder, pattern_frame(pattern, 10, t0 + 160ms), (dir / "b.mp4").string()));
    // The screen stands still from here on: the encoder's held-back pictures still go out.
    ASSERT_TRUE(finished.wait_for(1));
    // The new file's first fragment reaches the disk too.
    std::size_t frames_on_disk = 0;
    for (int i = 0; i < 100 && frames_on_disk == 0; ++i, std::this_thread::sleep_for(50ms))
        frames_on_disk = reelkeeper::test::read_back((dir / "b.mp4").string(), pattern).numbers.size();
    EXPECT_EQ(frames_on_disk, 1U);
    ASSERT_TRUE(finish_encoder(std::move(*encoder)));
    fs::remove_all(dir);
}

// The files a.mp4 and b.mp4 of `dir`, read back; both decode without complaint.
std::pair<reelkeeper::test::ReadBack, reelkeeper::test::ReadBack> read_both(
    const fs::path& dir, const reelkeeper::test::FramePattern& pattern) {
    auto a = reelkeeper::test::read_back((dir / "a.mp4").string(), pattern);
    auto b = reelkeeper::test::read_back((dir / "b.mp4").string(), pattern);
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(b.error, "");
    return {std::move(a), std::move(b)};
}

TEST(FfmpegEncoder, ALastPictureLastsUntilTheNextFileBeginsAndTheLastFileUntilTheFinish) {
    select_backend(nullptr);
    const fs::path dir = fresh_folder("encoder_hold");
    const reelkeeper::test::FramePattern pattern(320, 240);
    auto encoder = open_encoder((dir / "a.mp4").string(), small_picture(1'000'000));
    ASSERT_TRUE(encoder);
    // Pictures of a screen that changed three seconds ago and once more two seconds ago.
    const auto t0 = Clock::now() - 3s;
    ASSERT_TRUE(encode_frame(*encoder, pattern_frame(pattern, 0, t0)));
    wait_taken(*encoder);
    ASSERT_TRUE(encode_frame_into_new_file(*encoder, pattern_frame(pattern, 1, t0 + 1s), (dir / "b.mp4").string()));
    wait_taken(*encoder);
    ASSERT_TRUE(finish_encoder(std::move(*encoder)));

    const auto [a, b] = read_both(dir, pattern);
    EXPECT_NEAR(a.duration_seconds, 1.0, 1.0 / 60);
    EXPECT_GE(b.duration_seconds, 2.0 - 1.0 / 60);
    // The held pictures repeat the last one; no other picture comes in.
    for (const auto& number : a.numbers) EXPECT_EQ(number, 0U);
    for (const auto& number : b.numbers) EXPECT_EQ(number, 1U);
    fs::remove_all(dir);
}

TEST(FfmpegEncoder, AStillScreensRepeatsAreHeldRatherThanEncodedYetOneStillStartsTheNextFile) {
    select_backend(nullptr);
    const fs::path dir = fresh_folder("encoder_repeats");
    const reelkeeper::test::FramePattern pattern(320, 240);
    auto encoder = open_encoder((dir / "a.mp4").string(), small_picture(1'000'000));
    ASSERT_TRUE(encoder);
    // One change ten seconds ago, then a repeat every half second until now; the twelfth starts
    // the next file.
    const auto t0 = Clock::now() - 10s;
    ASSERT_TRUE(encode_frame(*encoder, pattern_frame(pattern, 0, t0)));
    for (int n = 1; n <= 20; ++n) {
        const auto at = t0 + n * 500ms;
        if (n == 12)
            ASSERT_TRUE(
                encode_frame_into_new_file(*encoder, pattern_frame(pattern, 0, at, true), (dir / "b.mp4").string()));
        else ASSERT_TRUE(encode_frame(*encoder, pattern_frame(pattern, 0, at, true)));
        wait_taken(*encoder);
    }
    ASSERT_TRUE(finish_encoder(std::move(*encoder)));

    const auto [a, b] = read_both(dir, pattern);
    EXPECT_NEAR(a.duration_seconds, 6.0, 1.0 / 60);
    EXPECT_GE(b.duration_seconds, 4.0 - 1.0 / 60);
    // The first repeats after a change push out what the encoder holds back; after them none is
    // encoded, and each file's last picture lasts until the file ends.
    EXPECT_LE(a.numbers.size(), 7U);
    EXPECT_LE(b.numbers.size(), 2U);
    for (const auto& number : a.numbers) EXPECT_EQ(number, 0U);
    for (const auto& number : b.numbers) EXPECT_EQ(number, 0U);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace capture
