// Every text of the kit that can reach the page, from the failure that causes it: over the fake
// backend for the kit's own rules, over the real backends for what the display and the encoder say.
#include <capture/backend.h>
#include <capture/capture.h>
#include <capture/encoder.h>
#include <capture/fake_backend.h>
#include <capture/monitor.h>
#include <capture/output_file.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace capture {
namespace {

namespace fs = std::filesystem;
using fake::FakeBackend;
using fake::FakeMonitor;
using fake::StartFaults;

// Success gives "(no error)", so a case that unexpectedly succeeds shows up as a text mismatch
// instead of a crash.
template <class Result>
std::string text_of(const Result& result) {
    if (result) return "(no error)";
    return result.error().text();
}

// A handler that opens an encoder at a given path, as the program's handlers do.
class OpeningHandler final : public CaptureHandler {
public:
    struct Params {
        std::string path;
    };
    // Opens an encoder with default settings only to surface its errors. On success the encoder is
    // dropped at the end of the function, which finishes it, and the handler holds nothing.
    static std::expected<std::unique_ptr<OpeningHandler>, Error> create_handler(Params params) {
        auto encoder = open_encoder(params.path, EncoderSettings{});
        if (!encoder) return std::unexpected(std::move(encoder.error()));
        return std::make_unique<OpeningHandler>();
    }
    std::expected<void, Error> handle_frame(const CapturedFrame&) override { return {}; }
    std::expected<void, Error> handle_capture_closed() override { return {}; }
};

class KitTexts : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_);
        // Writing one byte creates taken.mp4, the name that the "taken" cases collide with.
        std::ofstream(taken_) << "x";
    }
    void TearDown() override {
        select_backend(nullptr);
        fs::remove_all(dir_);
    }

    // Each call without a path uses a new name, fresh1.mp4, fresh2.mp4 and so on, so only the
    // intended failure can occur. A capture that does start is halted and joined the same way as
    // in the other tests.
    std::string start_text(Toggle border = Toggle::off, std::optional<std::string> path = std::nullopt) {
        CaptureSettings<OpeningHandler::Params> settings{};
        settings.monitor = Monitor{1};
        settings.draw_border = border;
        settings.handler_params = {path.value_or((dir_ / ("fresh" + std::to_string(++starts_) + ".mp4")).string())};
        auto running = start_capture<OpeningHandler>(std::move(settings));
        if (running) {
            running->halt_flag->store(true);
            while (running->capture_thread->post_quit() != PostResult::posted && !running->capture_thread->finished()) {
            }
            (void)running->capture_thread->join();
        }
        return text_of(running);
    }

    const fs::path dir_ = fs::temp_directory_path() / ("kit_texts_" + std::to_string(::getpid()));
    const std::string taken_ = (dir_ / "taken.mp4").string();
    int starts_ = 0;
};

TEST_F(KitTexts, OverTheFakeBackend) {
    auto fake = std::make_shared<FakeBackend>();
    FakeMonitor broken;
    broken.device_name = "B";
    // Only the device-name lookup fails; the size lookup in the table reads the device name first
    // and fails through it.
    broken.device_name_fails = true;
    FakeMonitor unsized;
    unsized.device_name = "U";
    unsized.x = 4000;
    unsized.size_fails = true;
    unsized.friendly_name = std::nullopt;
    // Each arrange step replaces the fake with a new one, runs the setup on it and then selects
    // it, so no fault or monitor list carries over from one case to the next. The setup lambdas
    // capture fake by reference, so they change the new instance.
    const auto with = [&](std::function<void()> set) {
        return [&fake, set] {
            fake = std::make_shared<FakeBackend>();
            set();
            select_backend(fake);
        };
    };
    // Builds a set of start faults and installs it on a fresh fake through with().
    const auto faults = [&](std::function<void(StartFaults&)> set) {
        return with([&fake, set] {
            StartFaults f;
            set(f);
            fake->set_start_faults(f);
        });
    };
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::function<std::string()> act;
        std::string text;
    } cases[] = {
        {"no monitor at (0, 0)", with([&] { fake->set_monitors({}); }), [] { return text_of(find_primary_monitor()); },
         "Failed to find the specified monitor."},
        {"monitor number 0", with([] {}), [] { return text_of(monitor_by_number(0)); },
         "Failed to find the specified monitor."},
        {"monitor number past the last", with([] {}), [] { return text_of(monitor_by_number(2)); },
         "Failed to find the specified monitor."},
        {"enumeration fails", with([&] { fake->fail_enumeration("the server said no"); }),
         [] { return text_of(enumerate_monitors()); }, "A Windows API call failed: the server said no"},
        {"numbering over a failing enumeration", with([&] { fake->fail_enumeration("gone"); }),
         [] { return text_of(monitor_by_number(1)); }, "A Windows API call failed: gone"},
        {"device name", with([&] { fake->set_monitors({broken}); }),
         [] { return text_of(monitor_device_name(*find_primary_monitor())); }, "Failed to get monitor information."},
        {"size reads the device name first", with([&] { fake->set_monitors({broken}); }),
         [] { return text_of(monitor_width(*find_primary_monitor())); }, "Failed to get monitor information."},
        {"friendly name", with([&] {
             // A default monitor is listed first, so the unsized one is number 2.
             fake->set_monitors({FakeMonitor{}, unsized});
         }),
         [] { return text_of(monitor_friendly_name(*monitor_by_number(2))); }, "Failed to get the monitor's name."},
        {"display settings", with([&] {
             fake->set_monitors({FakeMonitor{}, unsized});
         }),
         [] { return text_of(monitor_height(*monitor_by_number(2))); },
         "Failed to get the monitor's display settings."},
        {"no display", faults([](StartFaults& f) { f.device_error = "no device"; }), [&] { return start_text(); },
         "DirectX error: no device"},
        {"the handler's file name is taken", with([] {}), [&] { return start_text(Toggle::off, taken_); },
         "New handler error: I/O error: File exists (os error 17)"},
        {"the handler's folder is missing", with([] {}),
         [&] { return start_text(Toggle::off, (dir_ / "missing" / "a.mp4").string()); },
         "New handler error: I/O error: No such file or directory (os error 2)"},
        {"the monitor is gone", faults([](StartFaults& f) { f.item_fails = true; }), [&] { return start_text(); },
         "Failed to convert item to `GraphicsCaptureItem`"},
        {"no capture support", faults([](StartFaults& f) { f.capture_unsupported = true; }),
         [&] { return start_text(); },
         "Graphics capture error: The Graphics Capture API is not supported on this platform."},
        {"no border toggle", faults([](StartFaults& f) { f.border_toggle_unsupported = true; }),
         [&] { return start_text(); },
         "Graphics capture error: Toggling the capture border is not supported by the Graphics Capture API on this "
         "platform."},
        {"the session fails", faults([](StartFaults& f) { f.session_error = "busy"; }), [&] { return start_text(); },
         "Graphics capture error: busy"},
        {"an encoder's file name is taken", with([] {}), [&] { return text_of(open_encoder(taken_, {})); },
         "I/O error: File exists (os error 17)"},
        {"a new file's name is taken", with([] {}),
         [&] {
             auto encoder = open_encoder((dir_ / "first.mp4").string(), {});
             // An empty FramePixels is enough, because the taken name is expected to stop the call
             // first.
             auto pixels = std::make_shared<FramePixels>();
             const CapturedFrame frame(pixels, monotonic_now());
             return text_of(encode_frame_into_new_file(*encoder, frame, taken_));
         },
         "I/O error: File exists (os error 17)"},
        {"an output file's name is taken", with([] {}), [&] { return text_of(OutputFile::create(taken_)); },
         "I/O error: File exists (os error 17)"},
        {"an output file's folder is a file", with([] {}),
         [&] { return text_of(OutputFile::create(taken_ + "/a.mp4")); }, "I/O error: Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        // Every case arranges its backend before it acts, so each case is independent of the order
        // of the table.
        c.arrange();
        EXPECT_EQ(c.act(), c.text) << c.name;
    }
}

// What the program decides on: the kind, not the words.
TEST_F(KitTexts, ATakenNameIsKnownByItsKindUnderneathTheStart) {
    select_backend(std::make_shared<FakeBackend>());
    CaptureSettings<OpeningHandler::Params> settings{};
    settings.monitor = Monitor{1};
    settings.handler_params = {taken_};
    const auto taken = start_capture<OpeningHandler>(std::move(settings));
    ASSERT_FALSE(taken);
    // The outer error keeps the handler-creation kind, while root() reaches the I/O failure
    // underneath it, with EEXIST as its OS error.
    EXPECT_EQ(taken.error().kind, ErrorKind::handler_creation);
    EXPECT_EQ(taken.error().root().kind, ErrorKind::name_taken);
    EXPECT_EQ(taken.error().root().os_error, EEXIST);

    const auto missing = open_encoder((dir_ / "missing" / "a.mp4").string(), {});
    ASSERT_FALSE(missing);
    // A plain open is not wrapped, so its own kind and OS error are read directly.
    EXPECT_EQ(missing.error().kind, ErrorKind::io);
    EXPECT_EQ(missing.error().os_error, ENOENT);
}

// The display and the encoder the program runs on; no display is needed for these.
TEST_F(KitTexts, OverTheRealBackends) {
    // DISPLAY is saved and unset so the X backend cannot connect. Every check below is an EXPECT,
    // so the restore at the end is always reached.
    const std::optional<std::string> display =
        std::getenv("DISPLAY") ? std::optional<std::string>(std::getenv("DISPLAY")) : std::nullopt;
    ::unsetenv("DISPLAY");
    // Turning audio on is enough to be rejected.
    EncoderSettings audio;
    audio.audio.disabled = false;
    EncoderSettings zero;
    zero.video.width = 0;
    EncoderSettings sized;
    sized.video.width = 64;
    sized.video.height = 48;
    // The size is valid but the frame rate is 0/1, so the zero-rate check is what fails. The same
    // settings are reused for the taken name, so only the existing file causes that error.
    sized.video.frame_rate = {0, 1};
    const struct {
        const char* name;
        std::function<std::string()> act;
        std::string text;
    } cases[] = {
        {"no display: the primary monitor", [] { return text_of(find_primary_monitor()); },
         "Failed to find the specified monitor."},
        {"no display: enumeration", [] { return text_of(enumerate_monitors()); },
         "A Windows API call failed: Cannot open the X display (DISPLAY is not set)"},
        {"no display: device name", [] { return text_of(monitor_device_name(Monitor{1})); },
         "Failed to get monitor information."},
        {"no display: friendly name", [] { return text_of(monitor_friendly_name(Monitor{1})); },
         "Failed to get the monitor's name."},
        {"no display: size", [] { return text_of(monitor_width(Monitor{1})); }, "Failed to get monitor information."},
        {"no display: capture", [&] { return start_text(); },
         "DirectX error: Cannot open the X display (DISPLAY is not set)"},
        {"audio asked for", [&] { return text_of(open_encoder((dir_ / "audio.mp4").string(), audio)); },
         "Windows API error: only H.264 video without audio in MP4 is supported"},
        {"zero size", [&] { return text_of(open_encoder((dir_ / "zero.mp4").string(), zero)); },
         "Windows API error: the video size or frame rate is zero"},
        {"zero frame rate", [&] { return text_of(open_encoder((dir_ / "rate.mp4").string(), sized)); },
         "Windows API error: the video size or frame rate is zero"},
        {"the file name is taken", [&] { return text_of(open_encoder(taken_, sized)); },
         "I/O error: File exists (os error 17)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.act(), c.text) << c.name;
    // The variable is restored only if it was set before the test.
    if (display) ::setenv("DISPLAY", display->c_str(), 1);
}

}  // namespace
}  // namespace capture
