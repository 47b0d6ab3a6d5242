// The encoder's queue and rules over the fake encoder: time stamps, size fitting, files created
// exclusively, one file after another, the bounded queue, errors at open, per frame, from the
// transcode and at the finish.
#include <capture/backend.h>
#include <capture/encoder.h>
#include <capture/fake_backend.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

namespace capture {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The vector holds width times height words, multiplied as size_t; storage keeps it alive as long
// as the FramePixels, since data points into it. The stride is four bytes per pixel with no row
// padding.
CapturedFrame solid_frame(Size size, std::uint32_t bgrx, Clock::time_point at) {
    auto words = std::make_shared<std::vector<std::uint32_t>>(std::size_t{size.width} * size.height, bgrx);
    auto pixels = std::make_shared<FramePixels>();
    pixels->width = size.width;
    pixels->height = size.height;
    pixels->stride = size.width * 4;
    pixels->data = reinterpret_cast<const std::uint8_t*>(words->data());
    pixels->storage = words;
    return CapturedFrame(pixels, at);
}

EncoderSettings settings_of(Size size) {
    EncoderSettings settings;
    settings.video.width = size.width;
    settings.video.height = size.height;
    settings.video.bitrate = 1'000'000;
    return settings;
}

// Each test runs over a fresh fake backend, and TearDown deselects it. The process id in the path
// keeps parallel runs from sharing a file.
class EncoderOnFake : public ::testing::Test {
protected:
    void SetUp() override {
        select_backend(fake_);
        path_ = (fs::temp_directory_path() / ("encoder_fake_" + std::to_string(::getpid()) + ".mp4")).string();
    }
    void TearDown() override {
        select_backend(nullptr);
        fs::remove(path_);
    }
    std::shared_ptr<fake::FakeBackend> fake_ = std::make_shared<fake::FakeBackend>();
    std::string path_;
};

TEST_F(EncoderOnFake, StampsFromTheFirstFrameAndFitsOtherSizes) {
    auto encoder = open_encoder(path_, settings_of({4, 4}));
    ASSERT_TRUE(encoder) << encoder.error().text();
    // The file is created, empty, as soon as the encoder is opened.
    EXPECT_EQ(fs::file_size(path_), 0U);

    // The stamps count from the first frame's time. In 100 ns units, 16,666,700 ns becomes 166,667
    // and one second becomes 10,000,000.
    const auto t0 = Clock::now() + 1h;  // the first frame's time is the zero, whatever it is
    ASSERT_TRUE(encode_frame(*encoder, solid_frame({4, 4}, 0xFF112233, t0)));
    ASSERT_TRUE(encode_frame(*encoder, solid_frame({2, 2}, 0xFF445566, t0 + 16'666'700ns)));
    ASSERT_TRUE(encode_frame(*encoder, solid_frame({8, 8}, 0xFF778899, t0 + 1s)));
    ASSERT_TRUE(finish_encoder(std::move(*encoder)));

    const auto record = fake_->encoders().at(0);
    EXPECT_EQ(record.path, fs::canonical(path_).string());
    EXPECT_TRUE(record.finished);
    ASSERT_EQ(record.frames.size(), 3U);
    const std::int64_t times[] = {0, 166'667, 10'000'000};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(record.frames[i].time_100ns, times[i]) << i;
        // Every picture is written at the encoder's 4x4 size: the 2x2 frame is padded and the 8x8
        // frame is cut.
        EXPECT_EQ(record.frames[i].picture_size, (Size{4, 4})) << i;
    }
    EXPECT_EQ(record.frames[1].top_left_bgrx, 0xFF445566U);
    EXPECT_EQ(record.frames[1].bottom_right_bgrx, 0xFF000000U);  // padding: opaque black
    EXPECT_EQ(record.frames[2].bottom_right_bgrx, 0xFF778899U);  // cut to the encoder's size
}

TEST_F(EncoderOnFake, NeverReplacesAFileNorFollowsALinkAtItsName) {
    std::ofstream(path_) << "an older recording";
    // An existing file makes the open fail. Its 18 bytes, the length of "an older recording", show
    // it was left untouched.
    EXPECT_EQ(open_encoder(path_, settings_of({4, 4})).error().text(), "I/O error: File exists (os error 17)");
    EXPECT_EQ(fs::file_size(path_), 18U);

    const std::string target = path_ + ".target";
    fs::remove(path_);
    fs::create_symlink(target, path_);  // dangling: O_CREAT alone would create the target
    EXPECT_EQ(open_encoder(path_, settings_of({4, 4})).error().text(), "I/O error: File exists (os error 17)");
    // The open fails on the link itself, and the missing target is not created.
    EXPECT_FALSE(fs::exists(target));

    // The same holds for the next file of a running encoder.
    fs::remove(path_);
    auto encoder = open_encoder(path_, settings_of({4, 4}));
    ASSERT_TRUE(encoder);
    std::ofstream(path_ + ".2") << "x";
    EXPECT_EQ(encode_frame_into_new_file(*encoder, solid_frame({4, 4}, 1, Clock::now()), path_ + ".2").error().text(),
              "I/O error: File exists (os error 17)");
    EXPECT_TRUE(finish_encoder(std::move(*encoder)));
    fs::remove(path_ + ".2");
    // The failed switch added no encoder record; only the first file's encoder exists.
    EXPECT_EQ(fake_->encoders().size(), 1U);
}

TEST_F(EncoderOnFake, AMarkedFrameStartsTheNextFileAndTheLastOneIsReportedComplete) {
    std::vector<std::string> finished;
    std::mutex mutex;
    // The callback may run on the encoder's own thread, hence the mutex around the list. It
    // receives the canonical path of each file once that file is complete.
    auto encoder = open_encoder(path_, settings_of({4, 4}), [&](const std::string& path) {
        std::lock_guard lock(mutex);
        finished.push_back(path);
    });
    ASSERT_TRUE(encoder);
    const std::string second = path_ + ".2";
    const auto t0 = Clock::now();
    ASSERT_TRUE(encode_frame(*encoder, solid_frame({4, 4}, 1, t0)));
    ASSERT_TRUE(encode_frame_into_new_file(*encoder, solid_frame({4, 4}, 2, t0 + 1s), second));
    ASSERT_TRUE(encode_frame(*encoder, solid_frame({4, 4}, 3, t0 + 2s)));
    // After the queue drains, only the first file is reported; the second is still open.
    ASSERT_TRUE(fake_->wait_idle());
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(finished, (std::vector<std::string>{fs::canonical(path_).string()}));
    }
    ASSERT_TRUE(finish_encoder(std::move(*encoder)));
    EXPECT_EQ(finished, (std::vector<std::string>{fs::canonical(path_).string(), fs::canonical(second).string()}));

    const auto files = fake_->encoders();
    ASSERT_EQ(files.size(), 2U);
    EXPECT_EQ(files[0].frames.size(), 1U);
    ASSERT_EQ(files[1].frames.size(), 2U);
    EXPECT_EQ(files[1].frames[0].top_left_bgrx, 2U);
    // The second file's first frame is 1 s after t0, so its stamp is 10,000,000 and the clock is
    // not restarted for the new file.
    EXPECT_EQ(files[1].frames[0].time_100ns, 10'000'000);  // one clock for the whole run
    EXPECT_EQ(files[1].encoder, 1U);
    fs::remove(second);
}

TEST_F(EncoderOnFake, AFullQueueDropsFramesAndCountsThemAndAMarkedFrameWaitsForRoom) {
    fake::EncoderFaults slow;
    // A 100 ms delay per write lets the ten frames, sent 1 ms apart, outrun the writer.
    slow.write_delay = 100ms;
    fake_->set_encoder_faults(1, slow);
    auto encoder = open_encoder(path_, settings_of({4, 4}));
    ASSERT_TRUE(encoder);
    const auto t0 = Clock::now();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(encode_frame(*encoder, solid_frame({4, 4}, 1, t0 + i * 1ms)));
    const std::string second = path_ + ".2";
    ASSERT_TRUE(encode_frame_into_new_file(*encoder, solid_frame({4, 4}, 2, t0 + 20ms), second));
    ASSERT_TRUE(fake_->wait_idle());
    ASSERT_TRUE(encode_frame(*encoder, solid_frame({4, 4}, 3, t0 + 500ms)));
    const auto counters = encoder_counters(*encoder);
    ASSERT_TRUE(finish_encoder(std::move(*encoder)));

    EXPECT_LE(counters.queued, encoder_queue_frames + 2);
    // Twelve frames were offered: ten plain, one marked and one more. Each one is counted as
    // either queued or dropped.
    EXPECT_EQ(counters.queued + counters.dropped, 12U);
    const auto files = fake_->encoders();
    ASSERT_EQ(files.size(), 2U);
    // The file named by the marked frame exists, but its only frame is the last one, value 3.
    ASSERT_EQ(files[1].frames.size(), 1U);  // the marked frame was dropped; the next one starts the file
    EXPECT_EQ(files[1].frames[0].top_left_bgrx, 3U);
    fs::remove(second);
}

TEST_F(EncoderOnFake, AFileThatCannotBeCreatedIsAnIoError) {
    // The missing folder is reported with the OS error for a missing entry, and no fake encoder is
    // created.
    EXPECT_EQ(open_encoder("/nonexistent-folder/x.mp4", settings_of({4, 4})).error().text(),
              "I/O error: No such file or directory (os error 2)");
    EXPECT_TRUE(fake_->encoders().empty());
}

TEST_F(EncoderOnFake, ErrorsOfTheTranscodeComeBackAtTheNextFrameAndAtTheFinish) {
    fake::EncoderFaults faults;
    // The fake's transcode fails with this text once its first frame has been handled.
    faults.transcode_error = std::pair<std::size_t, std::string>{1, "Windows API error: broken"};
    fake_->set_encoder_faults(1, faults);
    auto encoder = open_encoder(path_, settings_of({4, 4}));
    ASSERT_TRUE(encoder);
    const auto now = Clock::now();
    ASSERT_TRUE(encode_frame(*encoder, solid_frame({4, 4}, 1, now)));
    // Waiting for the queue to drain makes the failure happen before the next call, so that call
    // reports it.
    ASSERT_TRUE(fake_->wait_idle());
    EXPECT_EQ(encode_frame(*encoder, solid_frame({4, 4}, 1, now)).error().text(), "Windows API error: broken");
    EXPECT_EQ(finish_encoder(std::move(*encoder)).error().text(), "Windows API error: broken");
    // Even with the error, the file was finished.
    EXPECT_TRUE(fake_->encoders()[0].finished);  // the file is closed all the same
}

TEST_F(EncoderOnFake, AnEncoderDroppedUnfinishedIsFinished) {
    fake::EncoderFaults faults;
    faults.finish_error = "Windows API error: ignored";
    // The finish error has no caller to return to when the encoder is merely dropped; the test
    // checks only that the finish took place.
    fake_->set_encoder_faults(1, faults);
    {
        auto encoder = open_encoder(path_, settings_of({4, 4}));
        ASSERT_TRUE(encoder);
    }
    EXPECT_TRUE(fake_->encoders()[0].finished);
}

}  // namespace
}  // namespace capture
