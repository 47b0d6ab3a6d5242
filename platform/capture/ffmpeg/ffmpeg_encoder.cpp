#include "ffmpeg_encoder.h"

#include "encode_jobs.h"
#include "mp4_file.h"
#include "rgb_to_i420.h"

extern "C" {
#include <x264.h>
}

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace capture::ffmpeg {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int ticks_per_second = 90000;  // the encoder's time base
constexpr std::int64_t keyframe_every_ticks = ticks_per_second;
// Presets from the one a picture size starts with to the fastest; a step keeps the stream's
// headers and changes only how hard the encoder searches.
constexpr std::array<const char*, 3> presets{"veryfast", "superfast", "ultrafast"};
constexpr double pixel_rate_for_veryfast = 1920.0 * 1080 * 60;
// Four frame threads keep real time up to 3840x2160 at 30 on 8 cores, at less CPU per frame and
// half the memory of x264's own choice of one and a half per core.
constexpr unsigned frame_threads = 4;
// Enough for every frame thread to have encoded once.
constexpr int warm_up_pictures = static_cast<int>(frame_threads) + 1;
// Converted pictures that may wait for the encoder, beside the one it holds as the last: a
// keyframe costs several pictures' time, more so when other programs hold the cores, and the
// pictures captured meanwhile wait here at 1.5 bytes a pixel instead of being dropped.
constexpr int waiting_pictures = 8;
constexpr int slots_ready_at_start = 2;
// Share of the wall time the encoder's thread spends encoding: above the first it steps to a
// faster preset, below the second (for a few windows in a row) back.
constexpr double busy_step_faster = 0.85;
constexpr double busy_step_back = 0.45;
constexpr int calm_windows_to_step_back = 3;
constexpr auto speed_window = std::chrono::seconds(1);

Error api_error(const std::string& what) { return make_error(ErrorKind::platform_call, what); }

class X264Sink final : public EncoderSink {
public:
    X264Sink(OutputFile first_file, FileFinished finished)
        : next_file_(std::move(first_file)), finished_(std::move(finished)) {}

    ~X264Sink() override {
        if (worker_.joinable()) (void)finish();
        if (encoder_ != nullptr) x264_encoder_close(encoder_);
    }

    std::expected<void, Error> open(const EncoderSettings& settings) {
        const auto& video = settings.video;
        if (video.sub_type != "H264" || video.disabled || settings.container_sub_type != "MPEG4" ||
            !settings.audio.disabled)
            return std::unexpected(api_error("only H.264 video without audio in MP4 is supported"));
        if (video.width == 0 || video.height == 0 || video.frame_rate.numerator == 0 ||
            video.frame_rate.denominator == 0)
            return std::unexpected(api_error("the video size or frame rate is zero"));
        width_ = static_cast<int>(video.width);
        height_ = static_cast<int>(video.height);
        coded_width_ = (width_ + 1) & ~1;
        coded_height_ = (height_ + 1) & ~1;
        fps_ = std::max(
            1, static_cast<int>(std::lround(double(video.frame_rate.numerator) / video.frame_rate.denominator)));
        slot_ticks_ = ticks_per_second / fps_;

        const double pixel_rate = double(width_) * height_ * fps_;
        first_level_ = pixel_rate <= pixel_rate_for_veryfast ? 0 : 1;
        level_ = first_level_;
        x264_param_t param;
        if (x264_param_default_preset(&param, presets[level_], nullptr) < 0)
            return std::unexpected(api_error("the H.264 preset is unknown"));
        param.i_log_level = X264_LOG_NONE;
        const unsigned cores = std::thread::hardware_concurrency();
        param.i_threads = static_cast<int>(cores == 0 ? frame_threads : std::min(frame_threads, cores * 3 / 2));
        param.i_csp = X264_CSP_I420;
        param.i_width = coded_width_;
        param.i_height = coded_height_;
        param.i_fps_num = static_cast<std::uint32_t>(fps_);
        param.i_fps_den = 1;
        param.i_timebase_num = 1;
        param.i_timebase_den = ticks_per_second;
        param.b_vfr_input = 1;
        param.i_keyint_max = fps_;
        param.i_bframe = 0;
        param.rc.i_lookahead = 0;
        param.i_sync_lookahead = 0;
        param.rc.b_mb_tree = 0;
        if (video.bitrate > 0) {
            param.rc.i_rc_method = X264_RC_ABR;
            param.rc.i_bitrate = static_cast<int>(std::max<std::uint32_t>(1, video.bitrate / 1000));
        }
        // Parameter sets once, in the file's header, so every file of the run shares them.
        param.b_repeat_headers = 0;
        param.b_annexb = 1;
        param.vui.i_sar_width = static_cast<int>(video.pixel_aspect_ratio.numerator);
        param.vui.i_sar_height = static_cast<int>(video.pixel_aspect_ratio.denominator);
        param.vui.b_fullrange = 0;
        param.vui.i_colorprim = 1;  // BT.709
        param.vui.i_transfer = 1;
        param.vui.i_colmatrix = 1;
        if (x264_param_apply_profile(&param, "high") < 0) return std::unexpected(api_error("no H.264 High profile"));

        base_param_ = param;
        encoder_ = x264_encoder_open(&base_param_);
        if (encoder_ == nullptr) return std::unexpected(api_error("cannot open the H.264 encoder"));
        x264_nal_t* nals = nullptr;
        int count = 0;
        if (x264_encoder_headers(encoder_, &nals, &count) < 0)
            return std::unexpected(api_error("cannot make the H.264 headers"));
        for (int i = 0; i < count; ++i)
            if (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS)
                headers_.insert(headers_.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);

        if (auto allocated = allocate_slots(); !allocated) return allocated;
        if (auto warmed = warm_up(); !warmed) return warmed;
        if (auto started = start_file(); !started) return started;
        worker_ = std::thread([this] { encode_jobs(); });
        return {};
    }

    // Runs on the transcode thread: the picture is converted here, so its capture buffer goes
    // back at once, and encoded on the encoder's own thread.
    std::expected<void, Error> write(const FramePixels& picture, std::int64_t time_100ns,
                                     std::optional<OutputFile> next_file) override {
        if (auto healthy = health(); !healthy) return healthy;
        // A repeat of a still screen adds nothing that the file's end would not: the last picture
        // is held until then. The first few still go in, so the encoder gives out what it holds
        // back, and a file cut short keeps every picture that changed.
        if (!picture.unchanged) repeats_in_a_row_ = 0;
        else if (!next_file && last_slot_ && ++repeats_in_a_row_ > int(frame_threads)) return {};
        const int slot = jobs_.take_free_slot();
        convert(picture, slots_[std::size_t(slot)]);
        jobs_.post({EncodeJob::Kind::picture, slot, grid_pts(time_100ns), std::move(next_file)});
        return {};
    }

    std::expected<void, Error> hold_until(std::int64_t time_100ns) override {
        const std::int64_t end_slot = slot_of(time_100ns);
        if (!last_slot_ || end_slot <= *last_slot_ + 1) return health();
        // No picture is encoded for it: the file's last sample is made to last until then.
        last_slot_ = end_slot - 1;
        jobs_.post({EncodeJob::Kind::hold, -1, end_slot * slot_ticks_, std::nullopt});
        return health();
    }

    std::expected<void, Error> idle() override {
        jobs_.post({EncodeJob::Kind::idle, -1, 0, std::nullopt});
        return health();
    }

    std::expected<void, Error> finish() override {
        jobs_.post({EncodeJob::Kind::finish, -1, 0, std::nullopt});
        worker_.join();
        return health();
    }

private:
    struct Switch {
        std::int64_t pts;
        OutputFile file;
    };

    std::expected<void, Error> health() {
        std::lock_guard lock(error_mutex_);
        if (error_) return std::unexpected(*error_);
        return {};
    }

    void keep_error(Error failure) {
        std::lock_guard lock(error_mutex_);
        if (!error_) error_ = std::move(failure);
    }

    // Every slot is made now; its pages are touched before it is first handed out, so the first
    // pictures of a capture cost no more than later ones. The first slots are ready at once, the
    // others come from the encoder's thread once it has encoded the first picture, so the start
    // of the capture does not wait for them.
    std::expected<void, Error> allocate_slots() {
        // Plain memory, not the encoder's own allocation: that asks for huge pages, whose first
        // touch can stall on compaction when the machine's memory is fragmented.
        const std::size_t luma = std::size_t(coded_width_) * std::size_t(coded_height_);
        const std::size_t chroma = luma / 4;
        slots_.resize(waiting_pictures + 1);
        slot_memory_.resize(slots_.size());
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            slot_memory_[i].reset(new (std::nothrow) std::uint8_t[luma + 2 * chroma]);
            if (!slot_memory_[i]) return std::unexpected(api_error("cannot allocate a picture"));
            x264_picture_t& slot = slots_[i];
            x264_picture_init(&slot);
            slot.img.i_csp = X264_CSP_I420;
            slot.img.i_plane = 3;
            slot.img.plane[0] = slot_memory_[i].get();
            slot.img.plane[1] = slot.img.plane[0] + luma;
            slot.img.plane[2] = slot.img.plane[1] + chroma;
            slot.img.i_stride[0] = coded_width_;
            slot.img.i_stride[1] = coded_width_ / 2;
            slot.img.i_stride[2] = coded_width_ / 2;
        }
        for (int i = 0; i < slots_ready_at_start; ++i) {
            paint_black(slots_[std::size_t(i)]);
            jobs_.give_back(i);
        }
        return {};
    }

    void ready_remaining_slots() {
        for (int i = slots_ready_at_start; i <= waiting_pictures; ++i) {
            paint_black(slots_[std::size_t(i)]);
            jobs_.give_back(i);
        }
    }

    void paint_black(x264_picture_t& picture) const {
        const auto& img = picture.img;
        std::memset(img.plane[0], 16, std::size_t(img.i_stride[0]) * std::size_t(coded_height_));
        std::memset(img.plane[1], 128, std::size_t(img.i_stride[1]) * std::size_t(coded_height_ / 2));
        std::memset(img.plane[2], 128, std::size_t(img.i_stride[2]) * std::size_t(coded_height_ / 2));
    }

    // The encoder's thread: jobs in order until the finish. After an error the stream is over;
    // pictures are let go unencoded, and the finish still closes the file.
    void encode_jobs() {
        for (;;) {
            EncodeJob job = jobs_.next();
            if (job.kind == EncodeJob::Kind::finish) {
                if (auto drained = drain(); !drained) {
                    keep_error(std::move(drained.error()));
                    file_.reset();
                } else if (auto ended = end_file(held_until_); !ended) {
                    keep_error(std::move(ended.error()));
                }
                return;
            }
            const bool failed = !health();
            std::expected<void, Error> done;
            if (job.kind == EncodeJob::Kind::picture) {
                if (!failed) {
                    const auto began = SteadyClock::now();
                    done = encode_picture(slots_[std::size_t(job.slot)], job.pts, std::move(job.next_file));
                    adapt_speed(began, SteadyClock::now());
                }
                // The picture just taken stays as the last one; the one before is free again.
                if (held_slot_ >= 0) jobs_.give_back(held_slot_);
                else ready_remaining_slots();
                held_slot_ = job.slot;
            } else if (failed) {
                continue;
            } else if (job.kind == EncodeJob::Kind::hold) {
                held_until_ = std::max(held_until_, job.pts);
            } else {
                done = flush_idle();
            }
            if (!done) keep_error(std::move(done.error()));
        }
    }

    std::expected<void, Error> flush_idle() {
        // Only a file waiting to end is worth a drain: a drained encoder must be opened anew, and
        // its first picture is a keyframe, too dear for every picture of a still screen.
        if (!switches_.empty() && x264_encoder_delayed_frames(encoder_) > 0) {
            if (auto drained = drain(); !drained) return drained;
            // A drained encoder takes no more pictures; a fresh one with the same parameters
            // writes the same headers and goes on in the same file.
            x264_encoder_close(encoder_);
            encoder_ = x264_encoder_open(&base_param_);
            if (encoder_ == nullptr) return std::unexpected(api_error("cannot reopen the H.264 encoder"));
            if (level_ != first_level_) (void)reconfigure(level_);
        }
        return file_ ? file_->flush() : std::expected<void, Error>{};
    }

    // The encoder's threads and buffers come up on black pictures before the first real one
    // arrives, so the capture's first second does not wait for them. They come out with negative
    // times and go nowhere.
    std::expected<void, Error> warm_up() {
        x264_picture_t& picture = slots_.front();
        for (int i = warm_up_pictures; i > 0; --i) {
            picture.i_pts = -i * slot_ticks_;
            picture.i_type = X264_TYPE_AUTO;
            if (auto encoded = encode(&picture); !encoded) return encoded;
        }
        return {};
    }

    // Encodes `picture`; with `next_file` as a keyframe that starts that file.
    std::expected<void, Error> encode_picture(x264_picture_t& picture, std::int64_t pts,
                                              std::optional<OutputFile> next_file) {
        picture.i_pts = pts;
        picture.i_type = X264_TYPE_AUTO;
        if (next_file) {
            switches_.push_back({pts, std::move(*next_file)});
            picture.i_type = X264_TYPE_IDR;
        } else if (!last_keyframe_pts_) {
            picture.i_type = X264_TYPE_IDR;  // the first after the warm-up
        } else if (pts - *last_keyframe_pts_ >= keyframe_every_ticks && pictures_since_keyframe_ >= fps_ / 2) {
            // A still screen's pictures every half second need no keyframe each second: one
            // costs as much as many of them.
            picture.i_type = X264_TYPE_IDR;
        }
        ++pictures_since_keyframe_;
        if (!last_keyframe_pts_ || picture.i_type == X264_TYPE_IDR) {
            last_keyframe_pts_ = pts;
            pictures_since_keyframe_ = 0;
        }
        return encode(&picture);
    }

    void convert(const FramePixels& picture, x264_picture_t& into) {
        const FramePixels* source = &picture;
        FramePixels even;
        if (coded_width_ != width_ || coded_height_ != height_) {
            even = repeat_edges(picture);
            source = &even;
        }
        const auto& img = into.img;
        rgb_to_i420(source->data, static_cast<int>(source->stride), coded_width_, coded_height_,
                    source->layout == PixelLayout::bgrx,
                    {img.plane[0], img.plane[1], img.plane[2], img.i_stride[0], img.i_stride[1], img.i_stride[2]});
    }

    // The picture one pixel wider or taller where its size is odd, the last column or row repeated.
    FramePixels repeat_edges(const FramePixels& picture) {
        const std::size_t stride = std::size_t(coded_width_) * 4;
        even_buffer_.resize(stride * coded_height_);
        for (int y = 0; y < coded_height_; ++y) {
            const std::uint8_t* from = picture.data + std::size_t(std::min(y, height_ - 1)) * picture.stride;
            std::uint8_t* to = even_buffer_.data() + std::size_t(y) * stride;
            std::memcpy(to, from, std::size_t(width_) * 4);
            if (coded_width_ != width_) std::memcpy(to + std::size_t(width_) * 4, to + std::size_t(width_ - 1) * 4, 4);
        }
        FramePixels even = picture;
        even.width = static_cast<std::uint32_t>(coded_width_);
        even.height = static_cast<std::uint32_t>(coded_height_);
        even.stride = static_cast<std::uint32_t>(stride);
        even.data = even_buffer_.data();
        even.storage.reset();
        return even;
    }

    // Capture times rounded to the nominal frame rate's grid, one slot per frame: grabs jitter
    // around their schedule, and two frames closer than one frame interval would share a tick in
    // any reader that times the stream by its declared rate.
    std::int64_t slot_of(std::int64_t time_100ns) const { return (time_100ns * fps_ + 5'000'000) / 10'000'000; }

    std::int64_t grid_pts(std::int64_t time_100ns) {
        std::int64_t index = slot_of(time_100ns);
        if (last_slot_ && index <= *last_slot_) index = *last_slot_ + 1;
        last_slot_ = index;
        return index * slot_ticks_;
    }

    std::expected<void, Error> encode(x264_picture_t* input) {
        x264_nal_t* nals = nullptr;
        int count = 0;
        x264_picture_t output;
        const int bytes = x264_encoder_encode(encoder_, &nals, &count, input, &output);
        if (bytes < 0) return std::unexpected(api_error("the H.264 encoder failed"));
        if (bytes == 0) return {};
        // The units of one picture lie one after the other in memory.
        return put(std::span<const std::uint8_t>(nals[0].p_payload, static_cast<std::size_t>(bytes)), output.i_pts,
                   output.b_keyframe != 0);
    }

    // Pictures the encoder still holds go out; it takes none afterwards.
    std::expected<void, Error> drain() {
        // None after a failed reopen: it held nothing any more.
        if (encoder_ == nullptr) return {};
        while (x264_encoder_delayed_frames(encoder_) > 0)
            if (auto encoded = encode(nullptr); !encoded) return encoded;
        return {};
    }

    std::expected<void, Error> put(std::span<const std::uint8_t> data, std::int64_t pts, bool keyframe) {
        if (pts < 0) return {};  // a warm-up picture
        if (!switches_.empty() && switches_.front().pts == pts) {
            // The file ends where the next begins, however long its last picture stood still.
            if (auto ended = end_file(pts); !ended) return ended;
            next_file_ = std::move(switches_.front().file);
            switches_.pop_front();
            if (auto started = start_file(); !started) return started;
        }
        if (!file_) return {};
        return file_->write(data, pts, slot_ticks_, keyframe);
    }

    std::expected<void, Error> start_file() {
        auto file = Mp4File::open(std::move(*next_file_), coded_width_, coded_height_, fps_, headers_);
        next_file_.reset();
        if (!file) return std::unexpected(std::move(file.error()));
        file_ = std::move(*file);
        return {};
    }

    std::expected<void, Error> end_file(std::int64_t end_pts) {
        if (!file_) return {};
        auto file = std::move(file_);
        if (auto done = file->finish(end_pts); !done) return done;
        finished_(file->path());
        return {};
    }

    // Busy for most of the time it has, the encoder searches less; with time to spare, more,
    // down to the preset the picture size started with.
    void adapt_speed(SteadyClock::time_point began, SteadyClock::time_point ended) {
        if (window_start_ == SteadyClock::time_point{}) window_start_ = began;
        busy_ += ended - began;
        const auto window = ended - window_start_;
        if (window < speed_window) return;
        const double busy = std::chrono::duration<double>(busy_) / std::chrono::duration<double>(window);
        window_start_ = ended;
        busy_ = {};
        int level = level_;
        if (busy > busy_step_faster) {
            calm_windows_ = 0;
            level = std::min<int>(level_ + 1, presets.size() - 1);
        } else if (busy < busy_step_back && ++calm_windows_ >= calm_windows_to_step_back) {
            calm_windows_ = 0;
            level = std::max(level_ - 1, first_level_);
        }
        if (level != level_ && reconfigure(level)) level_ = level;
    }

    bool reconfigure(int level) {
        x264_param_t now;
        x264_encoder_parameters(encoder_, &now);
        x264_param_t faster;
        if (x264_param_default_preset(&faster, presets[level], nullptr) < 0) return false;
        now.analyse = faster.analyse;
        now.i_frame_reference = std::min(now.i_frame_reference, faster.i_frame_reference);
        now.rc.i_aq_mode = faster.rc.i_aq_mode;
        return x264_encoder_reconfig(encoder_, &now) == 0;
    }

    // The transcode thread's side.
    EncodeJobs jobs_;
    std::vector<x264_picture_t> slots_;
    std::vector<std::unique_ptr<std::uint8_t[]>> slot_memory_;
    std::thread worker_;
    std::mutex error_mutex_;
    std::optional<Error> error_;

    // The encoder's thread's side (and open's, before that thread starts).
    int held_slot_ = -1;
    // Where the current file's last picture is to end at the latest, on the encoder's clock.
    std::int64_t held_until_ = 0;
    std::optional<OutputFile> next_file_;
    FileFinished finished_;
    std::unique_ptr<Mp4File> file_;
    std::deque<Switch> switches_;
    x264_param_t base_param_{};
    x264_t* encoder_ = nullptr;
    std::vector<std::uint8_t> headers_;
    std::vector<std::uint8_t> even_buffer_;
    int width_ = 0;
    int height_ = 0;
    int coded_width_ = 0;
    int coded_height_ = 0;
    int fps_ = 60;
    std::int64_t slot_ticks_ = ticks_per_second / 60;
    std::optional<std::int64_t> last_slot_;
    int repeats_in_a_row_ = 0;
    std::optional<std::int64_t> last_keyframe_pts_;
    int pictures_since_keyframe_ = 0;
    int first_level_ = 0;
    int level_ = 0;
    int calm_windows_ = 0;
    SteadyClock::time_point window_start_{};
    SteadyClock::duration busy_{};
};

}  // namespace

std::expected<std::unique_ptr<EncoderSink>, Error> open_encoder_sink(OutputFile first_file,
                                                                     const EncoderSettings& settings,
                                                                     FileFinished finished) {
    // The libraries' own chatter is no log of ours.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto sink = std::make_unique<X264Sink>(std::move(first_file), std::move(finished));
    if (auto opened = sink->open(settings); !opened) return std::unexpected(std::move(opened.error()));
    return sink;
}

}  // namespace capture::ffmpeg
