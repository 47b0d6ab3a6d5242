#pragma once

// A backend for tests: synthetic monitors and frames, a fake encoder that records what it is
// given, and injectable failures. Select it with capture::select_backend(backend).

#include "capture/backend.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace capture::fake {

struct FakeMonitor {
    std::string device_name = "FAKE-1";
    std::optional<std::string> friendly_name;  // absent: "Failed to get the monitor's name."
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    bool device_name_fails = false;  // "Failed to get monitor information."
    bool size_fails = false;         // "Failed to get the monitor's display settings."
};

// Failures of capture starts and loops; each applies to every later start until changed.
struct StartFaults {
    std::optional<std::string> device_error;   // start: "DirectX error: " + text
    bool item_fails = false;                   // start: "Failed to convert item to `GraphicsCaptureItem`"
    bool capture_unsupported = false;          // start: "...Graphics Capture API is not supported..."
    bool border_toggle_unsupported = false;    // start: "...Toggling the capture border is not supported..."
    std::optional<std::string> session_error;  // start: "Graphics capture error: " + text
    std::optional<std::string> loop_error;     // the message loop fails at the next event with this text
};

// Failures of one encoder. Texts are answered exactly as given.
struct EncoderFaults {
    std::optional<Error> open_error;  // open_encoder fails with it (the file has been created)
    // encode_frame of the n-th frame (1-based) answers the text at once; nothing is queued.
    std::optional<std::pair<std::size_t, std::string>> encode_error;
    // The transcode fails at the n-th frame; later encode_frame calls and the finish answer it.
    std::optional<std::pair<std::size_t, std::string>> transcode_error;
    std::optional<std::string> finish_error;
    // Ending the n-th file (1-based) fails, as on a full disk: the file is closed but never
    // reported complete, the write that starts the next file answers the text and the transcode
    // stops; the next file stays on disk, empty.
    std::optional<std::pair<std::size_t, std::string>> end_file_error;
    // Each picture takes this long on the transcode thread: an encoder that falls behind.
    std::chrono::milliseconds write_delay{0};
};

struct EncodedFrame {
    std::int64_t time_100ns = 0;          // relative to the encoder's first frame
    Size picture_size;                    // always the encoder's size
    Size source_size;                     // the captured frame's size
    std::uint32_t top_left_bgrx = 0;      // first pixel of the picture (B | G << 8 | R << 16 | X << 24)
    std::uint32_t bottom_right_bgrx = 0;  // last pixel of the picture
};

// One file an encoder wrote; a frame that starts a new file starts a new record.
struct EncoderRecord {
    std::size_t encoder = 0;  // 1-based number of the encoder that wrote it, in open order
    std::string path;
    EncoderSettings settings;
    std::vector<EncodedFrame> frames;
    bool opened = false;    // the open succeeded
    bool finished = false;  // the file was ended (by a new file or finish_encoder, successfully or not)
};

class FakeBackend : public Backend {
public:
    FakeBackend();  // one monitor "FAKE-1", 1920x1080 at (0, 0), friendly name "Fake Monitor"
    ~FakeBackend() override;

    // Monitors, in enumeration order. A capture of a monitor that is no longer here is closed.
    void set_monitors(std::vector<FakeMonitor> monitors);
    void fail_enumeration(std::optional<std::string> text);  // "A Windows API call failed: " + text
    // Removes a monitor; running captures of it report the closing.
    void remove_monitor(const std::string& device_name);
    // Changes a monitor's size; later frames of its captures show the new size.
    void resize_monitor(const std::string& device_name, Size size);

    void set_start_faults(StartFaults faults);
    // Faults for the n-th encoder opened from now on (1-based, counted over the backend's life).
    void set_encoder_faults(std::size_t nth_open, EncoderFaults faults);

    // A change of the screen for every running capture (content at the monitor's current size).
    void emit_frame();
    void emit_frames(std::size_t count);
    // Blocks until every emitted event has been handled by the capture threads and every open
    // encoder's queue is empty; false on time-out.
    bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // The kit's clock: real by default; once set manual, it moves only by advance_clock.
    void use_manual_clock();
    void advance_clock(std::chrono::nanoseconds by);

    // Every file the encoders opened so far, in open order.
    std::vector<EncoderRecord> encoders() const;
    std::size_t running_captures() const;

    // Backend
    Clock::time_point now() override;
    std::expected<Monitor, Error> find_primary_monitor() override;
    std::expected<std::vector<Monitor>, Error> enumerate_monitors() override;
    std::expected<std::string, Error> monitor_device_name(Monitor monitor) override;
    std::expected<std::string, Error> monitor_friendly_name(Monitor monitor) override;
    std::expected<Size, Error> monitor_size(Monitor monitor) override;
    std::expected<std::unique_ptr<CaptureDevice>, Error> create_device() override;
    std::expected<std::unique_ptr<EncoderSink>, Error> open_encoder_sink(OutputFile first_file,
                                                                         const EncoderSettings& settings,
                                                                         FileFinished finished) override;

    struct Shared;  // state shared with the fake sources and sinks

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace capture::fake
