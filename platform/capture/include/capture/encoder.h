#pragma once

#include "capture/error.h"
#include "capture/frame.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace capture {

struct Ratio {
    std::uint32_t numerator = 1;
    std::uint32_t denominator = 1;
    friend bool operator==(const Ratio&, const Ratio&) = default;
};

struct VideoEncodingSettings {
    std::string sub_type = "H264";
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bitrate = 0;  // bit/s; 0 lets the encoder pick its own quality
    Ratio frame_rate{60, 1};    // nominal; frames carry their own capture times
    Ratio pixel_aspect_ratio{1, 1};
    bool disabled = false;
};

struct AudioEncodingSettings {
    std::string sub_type = "AAC";
    std::uint32_t bitrate = 192000;
    std::uint32_t channel_count = 2;
    std::uint32_t sample_rate = 48000;
    std::uint32_t bits_per_sample = 16;
    bool disabled = true;  // audio is never captured
};

// What open_encoder writes. The defaults are the only supported values apart from the video
// size and bit rate: H.264 video, no audio, an MP4 container.
struct EncoderSettings {
    VideoEncodingSettings video;
    AudioEncodingSettings audio;
    std::string container_sub_type = "MPEG4";
};

class EncoderState;  // the kit's own

// An open encoder writing one file. Move-only; finish_encoder consumes it. Dropping an open
// encoder without finishing it finishes it and ignores the outcome.
class Encoder {
public:
    explicit Encoder(std::unique_ptr<EncoderState> state);
    Encoder(Encoder&&) noexcept;
    Encoder& operator=(Encoder&&) noexcept;
    ~Encoder();

    EncoderState& state();
    std::unique_ptr<EncoderState> release();

private:
    std::unique_ptr<EncoderState> state_;
};

// Called on a thread of the encoder (never encode_frame's caller) when a file of the encoder is
// complete, with its full path.
using FileFinished = std::function<void(const std::string& path)>;

// At most this many frames wait between encode_frame and the encoder; a frame that finds the
// queue full is dropped and counted, so a slow encoder costs frames, never memory.
inline constexpr std::size_t encoder_queue_frames = 3;

// Creates the file (never replacing one: "I/O error: File exists (os error 17)") and starts the
// encoder's transcode thread. Errors: "I/O error: {}" when the file cannot be created or its full
// path cannot be resolved; "Windows API error: {}" when the encoder cannot be set up (the file
// then stays, empty). `finished` hears of every file once it is complete.
std::expected<Encoder, Error> open_encoder(const std::string& path, const EncoderSettings& settings,
                                           FileFinished finished = {});

// Queues the frame for the transcode thread without waiting for it. The frame is stamped with its
// capture time relative to the first frame of this encoder; a frame of another size is placed at
// the top-left of an opaque black picture of the encoder's size, cut to the overlap. Fails with
// the transcode's error once the transcode has ended with one, or with "Failed to send frame: {}"
// when the transcode no longer takes frames.
std::expected<void, Error> encode_frame(Encoder& encoder, const CapturedFrame& frame);

// As encode_frame, and the frame is a keyframe that starts a new file at `next_path`, created now
// (the "I/O error: {}" texts of open_encoder). The current file ends before it and is completed
// on the transcode thread; the caller never waits for it.
std::expected<void, Error> encode_frame_into_new_file(Encoder& encoder, const CapturedFrame& frame,
                                                      const std::string& next_path);

// Frames encode_frame queued, those it dropped because the queue was full, and those the
// transcode thread has taken from the queue.
struct EncoderCounters {
    std::uint64_t queued = 0;
    std::uint64_t dropped = 0;
    std::uint64_t taken = 0;
};
EncoderCounters encoder_counters(Encoder& encoder);

// Ends the stream and waits for the transcode thread; on success the last file is complete.
// Fails with the transcode's error ("Windows API error: {}").
std::expected<void, Error> finish_encoder(Encoder encoder);

}  // namespace capture
