// The kit against a real X server (a private Xvfb) and the real encoder: frames delivered are
// the frames written, size changes, odd sizes, and files that join by stream copy.
#include <capture/backend.h>
#include <capture/capture.h>
#include <capture/encoder.h>
#include <capture/monitor.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "video_probe.h"
#include "xvfb_display.h"

#include <unistd.h>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace capture {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Forwards to the shared ffprobe helper with the given command-line options; callers check
// is_discarded() on the result before reading any field, so unreadable probe output fails the
// assertion instead of the lookup.
nlohmann::json probe(const std::string& args, const std::string& path) {
    return reelkeeper::test::ffprobe_json(args, path);
}

// Writes what it gets and keeps the size, capture time and repeat mark of every frame.
class CountingHandler final : public CaptureHandler {
public:
    // The path and size are read only by create_handler. The three vectors are shared with the
    // fixture, so the recorded results stay readable after stop() has destroyed the handler.
    struct Params {
        std::string path;
        Size size;
        std::shared_ptr<std::vector<Size>> delivered;
        std::shared_ptr<std::vector<Clock::time_point>> times;
        std::shared_ptr<std::vector<bool>> repeats;
    };
    // Opens the encoder at the monitor's size with a 2 Mbit/s bitrate. If the open fails, its
    // error is returned unchanged, so the start of the capture fails with it.
    static std::expected<std::unique_ptr<CountingHandler>, Error> create_handler(Params params) {
        EncoderSettings settings;
        settings.video.width = params.size.width;
        settings.video.height = params.size.height;
        settings.video.bitrate = 2'000'000;
        auto encoder = open_encoder(params.path, settings);
        if (!encoder) return std::unexpected(encoder.error());
        return std::make_unique<CountingHandler>(std::move(*encoder), std::move(params));
    }
    // Only the encoder and the three result vectors are kept; the path and size in params were
    // needed only to open the encoder.
    CountingHandler(Encoder encoder, Params params)
        : encoder_(std::move(encoder)),
          delivered_(std::move(params.delivered)),
          times_(std::move(params.times)),
          repeats_(std::move(params.repeats)) {}
    // Finishing the encoder here is what completes the file, and stop() triggers it with
    // handler.reset() before any test probes the file. A finish error cannot be reported from a
    // destructor and is discarded.
    ~CountingHandler() override {
        if (encoder_) (void)finish_encoder(std::move(*encoder_));
    }
    // The size, time and repeat mark are recorded before encoding, so a frame counts as delivered
    // even when encode_frame returns an error, which is then passed back to the capture.
    std::expected<void, Error> handle_frame(const CapturedFrame& frame) override {
        delivered_->push_back(frame.size());
        times_->push_back(frame.capture_time());
        repeats_->push_back(frame.pixels().unchanged);
        return encode_frame(*encoder_, frame);
    }
    // Nothing is done at close; the file is completed only when the handler is destroyed.
    std::expected<void, Error> handle_capture_closed() override { return {}; }

private:
    // Kept in an optional so the destructor can test it before moving the encoder out to finish
    // it.
    std::optional<Encoder> encoder_;
    std::shared_ptr<std::vector<Size>> delivered_;
    std::shared_ptr<std::vector<Clock::time_point>> times_;
    std::shared_ptr<std::vector<bool>> repeats_;
};

// The finish holds the last picture until then, one frame more unless it came right after it.
void expect_delivered_frames_in_file(const nlohmann::json& info, long delivered) {
    // ffprobe reports nb_read_frames as a string and fills it only when -count_frames is passed,
    // so every caller probes with that option.
    const long in_file = std::stol(info["streams"][0]["nb_read_frames"].get<std::string>());
    // For example, 15 delivered frames must give 15 or 16 frames in the file.
    EXPECT_GE(in_file, delivered);
    EXPECT_LE(in_file, delivered + 1);
}

// One virtual X server at 1920x1080 serves the whole suite. Each test gets its own fixture object,
// so its result vectors start empty.
class KitOnXvfb : public ::testing::Test {
protected:
    // The display is a raw static pointer created once for the suite and deleted in
    // TearDownTestSuite, so every test shares one X server.
    static void SetUpTestSuite() { display_ = new reelkeeper::test::XvfbDisplay(1920, 1080); }
    static void TearDownTestSuite() { delete display_; }
    void SetUp() override {
        // The process id in the folder name keeps concurrent runs of the suite from sharing or
        // deleting each other's files.
        dir_ = fs::temp_directory_path() / ("capture_xvfb_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // Removes the partial monitor and restores the full mode, so the next test sees the plain
        // 1920x1080 screen. Output is discarded because PART exists only in some tests.
        display_->run("xrandr --delmonitor PART >/dev/null 2>&1; xrandr --output screen --mode 1920x1080");
        fs::remove_all(dir_);
    }

    // Alternates between two root colours, so every step changes the screen. The 25 ms sleep makes
    // n steps last at least n times 25 ms.
    static void paint(int times) {
        for (int i = 0; i < times; ++i) {
            display_->run(std::string("xsetroot -solid '") + (i % 2 ? "#204080" : "#c06020") + "'");
            std::this_thread::sleep_for(25ms);
        }
    }

    // Looks up a monitor by its device name. If none matches, it records a failure and returns a
    // default Monitor, so the test goes on and fails when the capture starts.
    static Monitor monitor_named(const std::string& name) {
        const auto monitors = enumerate_monitors();
        for (const auto& m : *monitors)
            if (monitor_device_name(m) == name) return m;
        ADD_FAILURE() << "no monitor " << name;
        return {};
    }

    // The handler is given the monitor's current size and the fixture's shared vectors. The
    // capture border is switched off.
    std::expected<RunningCapture, Error> start(Monitor monitor, const std::string& path) {
        CaptureSettings<CountingHandler::Params> settings{};
        settings.monitor = monitor;
        settings.draw_border = Toggle::off;
        settings.handler_params = {
            path, {*monitor_width(monitor), *monitor_height(monitor)}, delivered_, times_, repeats_};
        return start_capture<CountingHandler>(std::move(settings));
    }

    // The halt flag is set first, then quit is posted until it is accepted or the thread has
    // already ended. The handler is reset only after the join, so the encoder is finished after
    // the last frame has been delivered.
    static void stop(RunningCapture& running) {
        running.halt_flag->store(true);
        while (running.capture_thread->post_quit() != PostResult::posted && !running.capture_thread->finished())
            std::this_thread::yield();
        const auto joined = running.capture_thread->join();
        EXPECT_TRUE(joined) << joined.error().text();
        running.handler.reset();  // the release finishes the file
    }

    static reelkeeper::test::XvfbDisplay* display_;
    fs::path dir_;
    // Capture times of the frames delivered so far, read under the handler's lock.
    std::vector<Clock::time_point> times_now(RunningCapture& running) {
        std::lock_guard lock(running.handler->mutex);
        return *times_;
    }
    // Polls every 10 ms and gives up after 20 seconds. It returns false on timeout, so the
    // caller's assertion fails instead of hanging.
    bool wait_for_frames(RunningCapture& running, std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (times_now(running).size() < count)
            if (std::chrono::steady_clock::now() > deadline) return false;
            else std::this_thread::sleep_for(10ms);
        return true;
    }

    // The handler holds the same objects through Params. Here they are read after the capture
    // thread has been joined, or under the handler's lock.
    std::shared_ptr<std::vector<Size>> delivered_ = std::make_shared<std::vector<Size>>();
    std::shared_ptr<std::vector<Clock::time_point>> times_ = std::make_shared<std::vector<Clock::time_point>>();
    std::shared_ptr<std::vector<bool>> repeats_ = std::make_shared<std::vector<bool>>();
};

reelkeeper::test::XvfbDisplay* KitOnXvfb::display_ = nullptr;

TEST_F(KitOnXvfb, MonitorOperationsOfTheServer) {
    // The X server's only output is named "screen".
    const auto primary = find_primary_monitor();
    ASSERT_TRUE(primary) << primary.error().text();
    EXPECT_EQ(monitor_device_name(*primary), "screen");
    EXPECT_EQ(monitor_width(*primary), 1920U);
    EXPECT_EQ(monitor_height(*primary), 1080U);
    // Xvfb's output has no EDID.
    EXPECT_EQ(monitor_friendly_name(*primary).error().text(), "Failed to get the monitor's name.");
    // Monitor numbers start at 1, so 1 is the primary on this single-output server, while 0 and 2
    // match nothing.
    EXPECT_EQ(monitor_by_number(1), primary);
    EXPECT_EQ(monitor_by_number(2).error().text(), "Failed to find the specified monitor.");
    EXPECT_EQ(monitor_by_number(0).error().text(), "Failed to find the specified monitor.");
}

TEST_F(KitOnXvfb, EveryDeliveredFrameIsWrittenAtTheEncodersSize) {
    // Defines a 640x480 monitor at offset (100, 50) inside the screen; the values after the
    // slashes are its physical sizes in millimetres.
    ASSERT_EQ(display_->run("xrandr --setmonitor PART 640/169x480/127+100+50 none"), 0);
    const auto path = (dir_ / "count.mp4").string();
    auto running = start(monitor_named("PART"), path);
    ASSERT_TRUE(running) << running.error().text();
    paint(20);
    stop(*running);

    // Read without the lock, because stop() has already joined the capture thread.
    const auto count = static_cast<long>(delivered_->size());
    // Twenty colour changes at 25 ms or more each should yield more than ten frames.
    EXPECT_GT(count, 10);
    const auto info = probe("-count_frames -show_streams", path);
    ASSERT_FALSE(info.is_discarded());
    const auto& stream = info["streams"][0];
    EXPECT_EQ(stream["codec_name"], "h264");
    EXPECT_EQ(stream["width"], 640);
    EXPECT_EQ(stream["height"], 480);
    // The square pixels show that the 640x480 region was not scaled to another shape.
    EXPECT_EQ(stream["sample_aspect_ratio"], "1:1");
    expect_delivered_frames_in_file(info, count);
}

TEST_F(KitOnXvfb, AfterAModeChangeFramesComeAtTheNewSizeIntoTheSameFile) {
    // Adding a mode that already exists fails, so the output is discarded and the return code is
    // not checked.
    display_->run(
        "xrandr --newmode 1280x720 74.25 1280 1390 1430 1650 720 725 730 750 >/dev/null 2>&1;"
        " xrandr --addmode screen 1280x720 >/dev/null 2>&1");
    const auto path = (dir_ / "mode.mp4").string();
    auto running = start(*find_primary_monitor(), path);
    ASSERT_TRUE(running) << running.error().text();
    paint(5);
    // The 300 ms sleep gives the capture time to see the new mode before the next colour changes.
    ASSERT_EQ(display_->run("xrandr --output screen --mode 1280x720"), 0);
    std::this_thread::sleep_for(300ms);
    paint(8);
    stop(*running);

    EXPECT_EQ(delivered_->front(), (Size{1920, 1080}));
    EXPECT_EQ(delivered_->back(), (Size{1280, 720}));
    const auto info = probe("-count_frames -show_streams", path);
    ASSERT_FALSE(info.is_discarded());
    // The file keeps the size it was opened at, 1920x1080, even though the later frames were
    // 1280x720.
    EXPECT_EQ(info["streams"][0]["width"], 1920);
    EXPECT_EQ(info["streams"][0]["height"], 1080);
    expect_delivered_frames_in_file(info, static_cast<long>(delivered_->size()));
}

TEST_F(KitOnXvfb, AStillScreenGivesItsPictureEveryHalfSecondAndPointerMovesGiveMore) {
    const auto path = (dir_ / "pointer.mp4").string();
    auto running = start(*find_primary_monitor(), path);
    ASSERT_TRUE(running) << running.error().text();
    // No painting happens here, so only the still-screen frames arrive.
    ASSERT_TRUE(wait_for_frames(*running, 3));
    const auto still = times_now(*running);
    // With a frame every half second the gaps are about 500 ms; 450 ms allows for timing slack.
    for (std::size_t i = 1; i < still.size(); ++i) EXPECT_GE(still[i] - still[i - 1], 450ms) << i;

    // Five pointer moves are made 80 ms apart, each a change that should produce a frame sooner
    // than the half-second repeat.
    display_->run(
        "xdotool mousemove 100 300 sleep 0.08 mousemove 200 300 sleep 0.08 mousemove 300 300"
        " sleep 0.08 mousemove 400 300 sleep 0.08 mousemove 500 300");
    stop(*running);
    const auto& all = *times_;  // the capture thread has ended
    int quick = 0;
    // The first frame after the still part is compared with the last still frame. Each gap under
    // 300 ms adds 1 through the bool, so quick counts the fast frames.
    for (std::size_t i = still.size(); i < all.size(); ++i) quick += all[i] - all[i - 1] < 300ms;
    EXPECT_GE(quick, 3);
    // The still screen's pictures after the first say they repeat it; a pointer move is a change.
    const auto& repeats = *repeats_;
    // The first picture of a capture has nothing earlier to repeat.
    EXPECT_FALSE(repeats[0]);
    for (std::size_t i = 1; i < still.size(); ++i) EXPECT_TRUE(repeats[i]) << i;
    for (std::size_t i = still.size(); i < all.size(); ++i)
        if (all[i] - all[i - 1] < 300ms) {
            EXPECT_FALSE(repeats[i]) << i;
        }
}

TEST_F(KitOnXvfb, AnOddSizeGetsOneMorePixel) {
    // A 641x481 monitor at the screen's origin: both dimensions are odd.
    ASSERT_EQ(display_->run("xrandr --setmonitor PART 641/170x481/127+0+0 none"), 0);
    const auto path = (dir_ / "odd.mp4").string();
    auto running = start(monitor_named("PART"), path);
    ASSERT_TRUE(running) << running.error().text();
    paint(3);
    stop(*running);
    const auto info = probe("-show_streams", path);
    ASSERT_FALSE(info.is_discarded());
    // Each odd dimension grows by one pixel: 641x481 is written as 642x482.
    EXPECT_EQ(info["streams"][0]["width"], 642);
    EXPECT_EQ(info["streams"][0]["height"], 482);
}

// Two recordings of different lengths, 4 and 7 paints, made with the same settings on the same
// monitor.
TEST_F(KitOnXvfb, FilesOfTheSameSettingsShareTheirHeadersAndStartWithAKeyframe) {
    std::vector<std::string> paths;
    for (int i = 0; i < 2; ++i) {
        paths.push_back((dir_ / ("seg" + std::to_string(i) + ".mp4")).string());
        auto running = start(*find_primary_monitor(), paths.back());
        ASSERT_TRUE(running) << running.error().text();
        paint(4 + 3 * i);
        stop(*running);
    }
    const auto first = probe("-show_streams -show_data", paths[0]);
    const auto second = probe("-show_streams -show_data", paths[1]);
    ASSERT_FALSE(first.is_discarded() || second.is_discarded());
    // A non-empty value is required first, so the equality below cannot pass with two empty
    // headers.
    EXPECT_FALSE(first["streams"][0]["extradata"].get<std::string>().empty());
    EXPECT_EQ(first["streams"][0]["extradata"], second["streams"][0]["extradata"]);
    for (const auto& path : paths) {
        const auto frames =
            probe("-select_streams v -show_entries frame=key_frame,pict_type -read_intervals %+#1", path);
        ASSERT_FALSE(frames.is_discarded());
        EXPECT_EQ(frames["frames"][0]["key_frame"], 1) << path;
    }
}

}  // namespace
}  // namespace capture
