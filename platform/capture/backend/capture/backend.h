#pragma once

// What a backend of the kit provides. Product code never includes this; backends and tests do.

#include "capture/capture.h"
#include "capture/encoder.h"
#include "capture/frame.h"
#include "capture/monitor.h"
#include "capture/output_file.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace capture {

enum class PixelLayout {
    bgrx,  // bytes B, G, R, unused: the X server's 24-bit visual
    rgba,
};

// The pixels of one picture; `storage` keeps `data` alive.
struct FramePixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;  // bytes per row
    PixelLayout layout = PixelLayout::bgrx;
    const std::uint8_t* data = nullptr;
    std::shared_ptr<const void> storage;
    // Shows what the picture delivered before it showed: a still screen's repeat.
    bool unchanged = false;
};

// Where a frame source reports, on the capture thread.
class SourceEvents {
public:
    virtual ~SourceEvents() = default;
    // The screen of the monitor changed; `content_size` is the monitor's size now. False when
    // the picture was not taken (the encoder is behind): the change stays pending for later.
    virtual bool frame_arrived(Size content_size) = 0;
    // The captured monitor went away.
    virtual void item_closed() = 0;
};

// The capture of one monitor, living on the capture thread.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual Size item_size() const = 0;
    // Makes the frame pool at the item's size and the session, registers for changes and for
    // the monitor's going away, applies the settings and starts. The error text is complete
    // below "Graphics capture error: ".
    virtual std::expected<void, Error> start(const CaptureOptions& options) = 0;
    // Readable when pump has work to do; -1 when there is nothing to wait for.
    virtual int wait_fd() const = 0;
    // When pump wants to run even though wait_fd stayed quiet.
    virtual std::optional<Clock::time_point> wakeup_time() const = 0;
    // Handles what arrived and reports it. An error ends the message loop.
    virtual std::expected<void, Error> pump(SourceEvents& events) = 0;
    // Takes the picture now, at the frame pool's size. Nothing (no error) when every buffer of
    // the frame pool is still on its way to the encoder.
    virtual std::expected<std::optional<CapturedFrame>, Error> grab() = 0;
    virtual std::expected<void, Error> recreate_frame_pool(Size size) = 0;
};

// The capture thread's connection to the display.
class CaptureDevice {
public:
    virtual ~CaptureDevice() = default;
    virtual std::expected<std::unique_ptr<FrameSource>, Error> create_item(Monitor monitor) = 0;
    virtual bool capture_supported() = 0;
    virtual bool border_toggle_supported() = 0;
};

// Encodes pictures into one file after another; runs on the encoder's transcode thread except
// `accept`. Reports each file it completes to the FileFinished it was opened with.
class EncoderSink {
public:
    virtual ~EncoderSink() = default;
    // Runs inside encode_frame on the caller's thread before the frame is queued.
    virtual std::expected<void, Error> accept(const CapturedFrame&) { return {}; }
    // A picture of the encoder's size, stamped in 100 ns units from the encoder's first frame.
    // With `next_file` the picture is a keyframe and the first of that file: everything before
    // it goes to the current file, which then ends.
    virtual std::expected<void, Error> write(const FramePixels& picture, std::int64_t time_100ns,
                                             std::optional<OutputFile> next_file) = 0;
    // No picture came for a while: whatever the encoder still holds back goes to the file.
    virtual std::expected<void, Error> idle() { return {}; }
    // The picture written last stays on screen until `time_100ns` (same clock as write): the file
    // then lasts until the moment the encoder was finished, not only until its last change.
    virtual std::expected<void, Error> hold_until(std::int64_t /*time_100ns*/) { return {}; }
    // Ends the current file.
    virtual std::expected<void, Error> finish() = 0;
    // The transcode stopped at an error of write; encode_frame answers it from now on.
    virtual void stopped_by_error() {}
};

class Backend {
public:
    virtual ~Backend() = default;

    virtual Clock::time_point now() { return Clock::now(); }

    virtual std::expected<Monitor, Error> find_primary_monitor() = 0;
    virtual std::expected<std::vector<Monitor>, Error> enumerate_monitors() = 0;
    virtual std::expected<std::string, Error> monitor_device_name(Monitor monitor) = 0;
    virtual std::expected<std::string, Error> monitor_friendly_name(Monitor monitor) = 0;
    // Called after the device name was read.
    virtual std::expected<Size, Error> monitor_size(Monitor monitor) = 0;

    // Runs on the capture thread. The error text goes below "DirectX error: ".
    virtual std::expected<std::unique_ptr<CaptureDevice>, Error> create_device() = 0;

    // `first_file` has just been created, empty. Runs inside open_encoder.
    virtual std::expected<std::unique_ptr<EncoderSink>, Error> open_encoder_sink(OutputFile first_file,
                                                                                 const EncoderSettings& settings,
                                                                                 FileFinished finished) = 0;
};

// Chooses the backend for every later call; nullptr goes back to the default (the display
// server and FFmpeg). Captures and encoders already running keep theirs.
void select_backend(std::shared_ptr<Backend> backend);
std::shared_ptr<Backend> current_backend();

}  // namespace capture
