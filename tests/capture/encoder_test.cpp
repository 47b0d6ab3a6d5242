// The encoder's queue and rules over the fake encoder: time stamps, size fitting, the file
// created anew, errors at open, per frame, from the transcode and at the finish.
#include <capture/backend.h>
#include <capture/encoder.h>
#include <capture/fake_backend.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace capture {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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
    std::ofstream(path_) << "an older recording";
    auto encoder = open_encoder(path_, settings_of({4, 4}));
    ASSERT_TRUE(encoder) << encoder.error();
    EXPECT_EQ(fs::file_size(path_), 0U);  // created anew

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
        EXPECT_EQ(record.frames[i].picture_size, (Size{4, 4})) << i;
    }
    EXPECT_EQ(record.frames[1].top_left_bgrx, 0xFF445566U);
    EXPECT_EQ(record.frames[1].bottom_right_bgrx, 0xFF000000U);  // padding: opaque black
    EXPECT_EQ(record.frames[2].bottom_right_bgrx, 0xFF778899U);  // cut to the encoder's size
}

TEST_F(EncoderOnFake, AFileThatCannotBeCreatedIsAnIoError) {
    EXPECT_EQ(open_encoder("/nonexistent-folder/x.mp4", settings_of({4, 4})).error(),
              "I/O error: No such file or directory (os error 2)");
    EXPECT_TRUE(fake_->encoders().empty());
}

TEST_F(EncoderOnFake, ErrorsOfTheTranscodeComeBackAtTheNextFrameAndAtTheFinish) {
    fake::EncoderFaults faults;
    faults.transcode_error = std::pair<std::size_t, std::string>{1, "Windows API error: broken"};
    fake_->set_encoder_faults(1, faults);
    auto encoder = open_encoder(path_, settings_of({4, 4}));
    ASSERT_TRUE(encoder);
    const auto now = Clock::now();
    ASSERT_TRUE(encode_frame(*encoder, solid_frame({4, 4}, 1, now)));
    ASSERT_TRUE(fake_->wait_idle());
    EXPECT_EQ(encode_frame(*encoder, solid_frame({4, 4}, 1, now)).error(), "Windows API error: broken");
    EXPECT_EQ(finish_encoder(std::move(*encoder)).error(), "Windows API error: broken");
    EXPECT_TRUE(fake_->encoders()[0].finished);  // the file is closed all the same
}

TEST_F(EncoderOnFake, AnEncoderDroppedUnfinishedIsFinished) {
    fake::EncoderFaults faults;
    faults.finish_error = "Windows API error: ignored";
    fake_->set_encoder_faults(1, faults);
    {
        auto encoder = open_encoder(path_, settings_of({4, 4}));
        ASSERT_TRUE(encoder);
    }
    EXPECT_TRUE(fake_->encoders()[0].finished);
}

}  // namespace
}  // namespace capture
