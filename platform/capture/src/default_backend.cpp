/*
 * Backs the kit with the X server for monitors and capture and with FFmpeg for encoding,
 * forwarding each Backend call to the matching x11 or ffmpeg function; make_default_backend is
 * what current_backend installs when nothing was selected.
 */
#include "default_backend.h"

#include "../ffmpeg/ffmpeg_encoder.h"
#include "../x11/x11_capture.h"
#include "../x11/x11_monitors.h"

namespace capture {
namespace {

class X11FfmpegBackend final : public Backend {
public:
    std::expected<Monitor, Error> find_primary_monitor() override { return x11::find_primary_monitor(); }
    std::expected<std::vector<Monitor>, Error> enumerate_monitors() override { return x11::enumerate_monitors(); }
    std::expected<std::string, Error> monitor_device_name(Monitor monitor) override {
        return x11::monitor_device_name(monitor);
    }
    std::expected<std::string, Error> monitor_friendly_name(Monitor monitor) override {
        return x11::monitor_friendly_name(monitor);
    }
    std::expected<Size, Error> monitor_size(Monitor monitor) override { return x11::monitor_size(monitor); }
    std::expected<std::unique_ptr<CaptureDevice>, Error> create_device() override {
        return x11::create_capture_device();
    }
    // The first output file is moved into the FFmpeg sink, which takes ownership of it; finished
    // is passed on as given.
    std::expected<std::unique_ptr<EncoderSink>, Error> open_encoder_sink(OutputFile first_file,
                                                                         const EncoderSettings& settings,
                                                                         FileFinished finished) override {
        return ffmpeg::open_encoder_sink(std::move(first_file), settings, std::move(finished));
    }
};

}  // namespace

// Each call makes a new backend object; the class has no state of its own.
std::shared_ptr<Backend> make_default_backend() { return std::make_shared<X11FfmpegBackend>(); }

}  // namespace capture
