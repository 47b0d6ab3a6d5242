#include "ffmpeg_encoder.h"

#include "rgb_to_i420.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <mutex>

namespace capture::ffmpeg {
namespace {

constexpr AVRational codec_time_base{1, 90000};
constexpr int keyframe_interval_frames = 120;
constexpr const char* preset = "veryfast";

std::string av_text(int code) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> buffer{};
    av_strerror(code, buffer.data(), buffer.size());
    return buffer.data();
}

std::string api_error(const std::string& what, int code) { return "Windows API error: " + what + ": " + av_text(code); }

AVPixelFormat source_format(PixelLayout layout) {
    return layout == PixelLayout::bgrx ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_RGBA;
}

class FfmpegSink final : public EncoderSink {
public:
    ~FfmpegSink() override { release(); }

    std::expected<void, std::string> open(const std::string& path, const EncoderSettings& settings) {
        const auto& video = settings.video;
        if (video.sub_type != "H264" || video.disabled || settings.container_sub_type != "MPEG4" ||
            !settings.audio.disabled)
            return std::unexpected("Windows API error: only H.264 video without audio in MP4 is supported");
        if (video.width == 0 || video.height == 0 || video.frame_rate.numerator == 0 ||
            video.frame_rate.denominator == 0)
            return std::unexpected("Windows API error: the video size or frame rate is zero");
        width_ = static_cast<int>(video.width);
        height_ = static_cast<int>(video.height);

        int code = avformat_alloc_output_context2(&format_, nullptr, "mp4", path.c_str());
        if (code < 0) return std::unexpected(api_error("cannot set up the MP4 container", code));
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (codec == nullptr) return std::unexpected("Windows API error: no H.264 encoder (libx264) available");
        codec_ = avcodec_alloc_context3(codec);
        if (codec_ == nullptr) return std::unexpected(api_error("cannot allocate the encoder", AVERROR(ENOMEM)));

        // 4:2:0 needs even sizes (and crops only by two): an odd edge gets one more pixel that
        // repeats its neighbour.
        codec_->width = (width_ + 1) & ~1;
        codec_->height = (height_ + 1) & ~1;
        codec_->pix_fmt = AV_PIX_FMT_YUV420P;
        codec_->time_base = codec_time_base;
        codec_->framerate = {static_cast<int>(video.frame_rate.numerator), static_cast<int>(video.frame_rate.denominator)};
        codec_->sample_aspect_ratio = {static_cast<int>(video.pixel_aspect_ratio.numerator),
                                       static_cast<int>(video.pixel_aspect_ratio.denominator)};
        codec_->bit_rate = video.bitrate;
        codec_->gop_size = keyframe_interval_frames;
        codec_->max_b_frames = 0;
        codec_->color_range = AVCOL_RANGE_MPEG;
        codec_->colorspace = AVCOL_SPC_BT709;
        codec_->color_primaries = AVCOL_PRI_BT709;
        codec_->color_trc = AVCOL_TRC_BT709;
        if ((format_->oformat->flags & AVFMT_GLOBALHEADER) != 0) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

        AVDictionary* options = nullptr;
        av_dict_set(&options, "preset", preset, 0);
        av_dict_set(&options, "x264-params", "rc-lookahead=0:sync-lookahead=0:bframes=0", 0);
        code = avcodec_open2(codec_, codec, &options);
        av_dict_free(&options);
        if (code < 0) return std::unexpected(api_error("cannot open the H.264 encoder", code));

        stream_ = avformat_new_stream(format_, nullptr);
        if (stream_ == nullptr) return std::unexpected(api_error("cannot add the video stream", AVERROR(ENOMEM)));
        stream_->time_base = codec_time_base;
        stream_->sample_aspect_ratio = codec_->sample_aspect_ratio;
        code = avcodec_parameters_from_context(stream_->codecpar, codec_);
        if (code < 0) return std::unexpected(api_error("cannot describe the video stream", code));

        code = avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE);
        if (code < 0) return std::unexpected(api_error("cannot open the output file", code));
        code = avformat_write_header(format_, nullptr);
        if (code < 0) return std::unexpected(api_error("cannot write the MP4 header", code));
        header_written_ = true;

        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (frame_ == nullptr || packet_ == nullptr)
            return std::unexpected(api_error("cannot allocate a picture", AVERROR(ENOMEM)));
        frame_->format = codec_->pix_fmt;
        frame_->width = codec_->width;
        frame_->height = codec_->height;
        code = av_frame_get_buffer(frame_, 0);
        if (code < 0) return std::unexpected(api_error("cannot allocate a picture", code));
        return {};
    }

    std::expected<void, std::string> write(const FramePixels& picture, std::int64_t time_100ns) override {
        int code = av_frame_make_writable(frame_);
        if (code < 0) return std::unexpected(api_error("cannot reuse the picture", code));
        if (codec_->width == width_ && codec_->height == height_) {
            // Our own conversion is about three times cheaper than swscale's for this one case.
            rgb_to_i420(picture.data, static_cast<int>(picture.stride), width_, height_,
                        picture.layout == PixelLayout::bgrx,
                        {frame_->data[0], frame_->data[1], frame_->data[2], frame_->linesize[0], frame_->linesize[1],
                         frame_->linesize[2]});
        } else {
            if (auto ready = prepare_scaler(picture.layout); !ready) return ready;
            const std::uint8_t* source[1] = {picture.data};
            const int source_stride[1] = {static_cast<int>(picture.stride)};
            sws_scale(scaler_, source, source_stride, 0, height_, frame_->data, frame_->linesize);
            pad_edges();
        }

        frame_->pts = grid_pts(time_100ns);
        code = avcodec_send_frame(codec_, frame_);
        if (code < 0) return std::unexpected(api_error("the encoder refused a picture", code));
        return drain();
    }

    std::expected<void, std::string> finish() override {
        int code = avcodec_send_frame(codec_, nullptr);
        if (code < 0 && code != AVERROR_EOF) return std::unexpected(api_error("cannot end the stream", code));
        if (auto drained = drain(); !drained) return drained;
        code = av_write_trailer(format_);
        header_written_ = false;
        if (code < 0) return std::unexpected(api_error("cannot complete the MP4 file", code));
        code = avio_closep(&format_->pb);
        if (code < 0) return std::unexpected(api_error("cannot close the MP4 file", code));
        return {};
    }

private:
    std::expected<void, std::string> prepare_scaler(PixelLayout layout) {
        if (scaler_ != nullptr && layout == scaler_layout_) return {};
        sws_freeContext(scaler_);
        scaler_ = sws_getContext(width_, height_, source_format(layout), width_, height_, AV_PIX_FMT_YUV420P,
                                 SWS_POINT, nullptr, nullptr, nullptr);
        if (scaler_ == nullptr) return std::unexpected("Windows API error: cannot set up the colour conversion");
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(scaler_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
        scaler_layout_ = layout;
        return {};
    }

    // The extra row or column of an odd-sized picture repeats its neighbour.
    void pad_edges() {
        for (int plane = 0; plane < 3; ++plane) {
            const int shift = plane == 0 ? 0 : 1;
            const int w = (width_ + shift) >> shift;
            const int h = (height_ + shift) >> shift;
            const int full_w = codec_->width >> shift;
            const int full_h = codec_->height >> shift;
            std::uint8_t* data = frame_->data[plane];
            const int stride = frame_->linesize[plane];
            for (int y = 0; y < h && w < full_w; ++y) data[y * stride + w] = data[y * stride + w - 1];
            for (int y = h; y < full_h; ++y)
                for (int x = 0; x < full_w; ++x) data[y * stride + x] = data[(h - 1) * stride + x];
        }
    }

    // Capture times rounded to the nominal frame rate's grid, one slot per frame: grabs jitter
    // around their schedule, and two frames closer than one frame interval would share a tick in
    // any reader that times the stream by its declared rate.
    std::int64_t grid_pts(std::int64_t time_100ns) {
        const AVRational slot = av_inv_q(codec_->framerate);
        std::int64_t index = av_rescale_q_rnd(time_100ns, {1, 10'000'000}, slot, AV_ROUND_NEAR_INF);
        if (last_slot_ && index <= *last_slot_) index = *last_slot_ + 1;
        last_slot_ = index;
        return av_rescale_q(index, slot, codec_time_base);
    }

    std::expected<void, std::string> drain() {
        for (;;) {
            int code = avcodec_receive_packet(codec_, packet_);
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return {};
            if (code < 0) return std::unexpected(api_error("the encoder failed", code));
            // The last sample of the file needs a duration of its own.
            if (packet_->duration == 0)
                packet_->duration = av_rescale_q(1, av_inv_q(codec_->framerate), codec_time_base);
            av_packet_rescale_ts(packet_, codec_time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            code = av_interleaved_write_frame(format_, packet_);
            if (code < 0) return std::unexpected(api_error("cannot write to the MP4 file", code));
        }
    }

    void release() {
        if (header_written_) av_write_trailer(format_);
        if (format_ != nullptr && format_->pb != nullptr) avio_closep(&format_->pb);
        avformat_free_context(format_);
        avcodec_free_context(&codec_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        sws_freeContext(scaler_);
    }

    int width_ = 0;
    int height_ = 0;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    PixelLayout scaler_layout_ = PixelLayout::bgrx;
    bool header_written_ = false;
    std::optional<std::int64_t> last_slot_;
};

}  // namespace

std::expected<std::unique_ptr<EncoderSink>, std::string> open_encoder_sink(const std::string& path,
                                                                           const EncoderSettings& settings) {
    // The libraries' own chatter (x264's statistics at every close) is no log of ours.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto sink = std::make_unique<FfmpegSink>();
    if (auto opened = sink->open(path, settings); !opened) return std::unexpected(std::move(opened.error()));
    return sink;
}

}  // namespace capture::ffmpeg
