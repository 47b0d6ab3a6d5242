/*
 * Writes one H.264 stream into a fragmented MP4 through libavformat, using its own write and seek
 * callbacks on the output file's descriptor. start sets up the muxer, writes the header and then a
 * free box after it. write stamps each access unit relative to the first one and records its size,
 * duration and key flag; flush ends the current fragment. finish writes the trailer and passes the
 * recorded samples to make_progressive before closing the file. The first failed write's errno is
 * kept in write_error_ and is reported instead of the muxer's own error code.
 */
#include "mp4_file.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>

namespace capture::ffmpeg {
namespace {

// Time base of the pts, durations and end times that callers pass. avformat_write_header may
// choose another base for the stream, so packets and end times are rescaled into
// stream_->time_base rather than used as they are.
constexpr AVRational encoder_time_base{1, 90000};
constexpr int io_buffer_bytes = 1 << 18;

std::string av_text(int code) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> buffer{};
    av_strerror(code, buffer.data(), buffer.size());
    return buffer.data();
}

Error api_error(const std::string& what, int code) {
    return make_error(ErrorKind::platform_call, what + ": " + av_text(code));
}

}  // namespace

std::expected<std::unique_ptr<Mp4File>, Error> Mp4File::open(OutputFile file, int width, int height,
                                                             int frames_per_second,
                                                             std::span<const std::uint8_t> headers) {
    // The constructor is private. If start fails, the unique_ptr still destroys the object, and
    // release frees whatever start had set up.
    std::unique_ptr<Mp4File> mp4(new Mp4File(std::move(file)));
    if (auto started = mp4->start(width, height, frames_per_second, headers); !started)
        return std::unexpected(std::move(started.error()));
    return mp4;
}

Mp4File::~Mp4File() { release(); }

std::expected<void, Error> Mp4File::start(int width, int height, int frames_per_second,
                                          std::span<const std::uint8_t> headers) {
    int code = avformat_alloc_output_context2(&format_, nullptr, "mp4", nullptr);
    if (code < 0) return std::unexpected(api_error("cannot set up the MP4 container", code));

    auto* buffer = static_cast<unsigned char*>(av_malloc(io_buffer_bytes));
    if (buffer == nullptr) return std::unexpected(api_error("cannot allocate the output buffer", AVERROR(ENOMEM)));
    io_ = avio_alloc_context(
        buffer, io_buffer_bytes, 1, this, nullptr,
        [](void* opaque, std::uint8_t* data, int size) -> int {
            auto* self = static_cast<Mp4File*>(opaque);
            for (int done = 0; done < size;) {
                const ssize_t n = ::write(self->file_.fd(), data + done, static_cast<std::size_t>(size - done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    if (self->write_error_ == 0) self->write_error_ = n < 0 ? errno : ENOSPC;
                    return AVERROR(self->write_error_);
                }
                done += static_cast<int>(n);
            }
            return size;
        },
        [](void* opaque, std::int64_t offset, int whence) -> std::int64_t {
            const int fd = static_cast<Mp4File*>(opaque)->file_.fd();
            // AVSEEK_SIZE asks for the file's size. Any other whence goes to lseek once the
            // AVSEEK_FORCE flag is masked out.
            if (whence == AVSEEK_SIZE) {
                struct stat status {};
                return ::fstat(fd, &status) == 0 ? status.st_size : AVERROR(errno);
            }
            const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
            return at < 0 ? AVERROR(errno) : at;
        });
    if (io_ == nullptr) {
        // The context did not take the buffer, so it is freed here.
        av_free(buffer);
        return std::unexpected(api_error("cannot set up the output", AVERROR(ENOMEM)));
    }
    format_->pb = io_;
    // Marks pb as owned by this object, so the muxer does not close it; release frees it instead.
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Each fragment goes to the file as soon as it is complete.
    format_->flush_packets = 1;

    stream_ = avformat_new_stream(format_, nullptr);
    if (stream_ == nullptr) return std::unexpected(api_error("cannot add the video stream", AVERROR(ENOMEM)));
    stream_->time_base = encoder_time_base;
    stream_->avg_frame_rate = {frames_per_second, 1};
    auto* parameters = stream_->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_H264;
    parameters->width = width;
    parameters->height = height;
    parameters->format = AV_PIX_FMT_YUV420P;
    parameters->sample_aspect_ratio = {1, 1};
    parameters->color_range = AVCOL_RANGE_MPEG;
    parameters->color_space = AVCOL_SPC_BT709;
    parameters->color_primaries = AVCOL_PRI_BT709;
    parameters->color_trc = AVCOL_TRC_BT709;
    // The padding after extradata is zeroed and is not counted in extradata_size, which holds only
    // the parameter sets.
    parameters->extradata = static_cast<std::uint8_t*>(av_mallocz(headers.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (parameters->extradata == nullptr)
        return std::unexpected(api_error("cannot describe the video stream", AVERROR(ENOMEM)));
    std::copy(headers.begin(), headers.end(), parameters->extradata);
    parameters->extradata_size = static_cast<int>(headers.size());

    AVDictionary* options = nullptr;
    // The finished file gets its index from make_progressive; the fragment index is left out.
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof+skip_trailer", 0);
    code = avformat_write_header(format_, &options);
    av_dict_free(&options);
    if (code < 0) {
        if (write_error_ != 0) return std::unexpected(io_error(write_error_));
        return std::unexpected(api_error("cannot write the MP4 header", code));
    }
    // From here on, release writes a trailer if the file is dropped without finish.
    header_written_ = true;
    return keep_room_for_header();
}

std::expected<void, Error> Mp4File::keep_room_for_header() {
    // Writes a free box of front_header_room bytes in all: a 32-bit size, the type, then zeros.
    // make_progressive can later overwrite the movie header together with this box with the full
    // header.
    avio_wb32(io_, front_header_room);
    avio_write(io_, reinterpret_cast<const unsigned char*>("free"), 4);
    static const std::array<unsigned char, front_header_room - 8> zeros{};
    avio_write(io_, zeros.data(), zeros.size());
    // avio_write reports no errors itself. Flushing runs the callback, so any failure shows up in
    // write_error_ here.
    avio_flush(io_);
    if (write_error_ != 0) return std::unexpected(io_error(write_error_));
    return {};
}

std::expected<void, Error> Mp4File::write(std::span<const std::uint8_t> data, std::int64_t pts, std::int64_t duration,
                                          bool keyframe) {
    // The first sample's pts becomes time zero, and later samples are counted from it.
    if (first_pts_ < 0) first_pts_ = pts;
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) return std::unexpected(api_error("cannot allocate a packet", AVERROR(ENOMEM)));
    // The muxer copies what it keeps; the data stays the encoder's.
    packet->data = const_cast<std::uint8_t*>(data.data());
    packet->size = static_cast<int>(data.size());
    // Decoding time equals presentation time, so access units must arrive in presentation order.
    packet->pts = packet->dts = pts - first_pts_;
    packet->duration = duration;
    if (keyframe) packet->flags |= AV_PKT_FLAG_KEY;
    av_packet_rescale_ts(packet, encoder_time_base, stream_->time_base);
    packet->stream_index = stream_->index;
    const std::int64_t dts = packet->dts;
    const WrittenSample sample{static_cast<std::uint32_t>(packet->size), static_cast<std::uint32_t>(packet->duration),
                               keyframe};
    // The sample is recorded only after the muxer has accepted it, so samples_ matches the media
    // data that make_progressive checks against.
    const int code = av_write_frame(format_, packet);
    av_packet_free(&packet);
    if (code < 0) {
        if (write_error_ != 0) return std::unexpected(io_error(write_error_));
        return std::unexpected(api_error("cannot write to the MP4 file", code));
    }
    // The previous sample's recorded duration becomes the real gap to this one. Example: dts 0,
    // 3000 and 9000 give durations 3000 and 6000, while the newest sample keeps its own duration
    // until the next write or finish.
    if (!samples_.empty()) samples_.back().duration = static_cast<std::uint32_t>(dts - last_dts_);
    samples_.push_back(sample);
    last_dts_ = dts;
    return {};
}

std::expected<void, Error> Mp4File::flush() {
    // A null packet ends the fragment in progress.
    const int code = av_write_frame(format_, nullptr);
    if (code < 0) {
        if (write_error_ != 0) return std::unexpected(io_error(write_error_));
        return std::unexpected(api_error("cannot write to the MP4 file", code));
    }
    // The muxer would start the next fragment where this one's last sample ends; it starts at
    // its own first sample's time instead, so a still screen keeps its length.
    av_opt_set(format_->priv_data, "movflags", "+frag_discont", 0);
    return {};
}

std::expected<void, Error> Mp4File::finish(std::int64_t end_pts) {
    // Stretches the last sample to end_pts. Example with both bases at 1/90000: first_pts_ 1000,
    // end_pts 91000, and a last sample at dts 60000 lasting 3000 make it last 30000, so the file
    // lasts a full second. An end_pts before the sample's own end changes nothing.
    if (!samples_.empty() && first_pts_ >= 0) {
        const std::int64_t end = av_rescale_q(end_pts - first_pts_, encoder_time_base, stream_->time_base);
        auto& last = samples_.back();
        if (end > last_dts_ + std::int64_t{last.duration}) last.duration = static_cast<std::uint32_t>(end - last_dts_);
    }
    const int code = av_write_trailer(format_);
    // Cleared even on failure, so release never writes the trailer a second time.
    header_written_ = false;
    if (code < 0) {
        if (write_error_ != 0) return std::unexpected(io_error(write_error_));
        return std::unexpected(api_error("cannot complete the MP4 file", code));
    }
    avio_flush(io_);
    if (write_error_ != 0) return std::unexpected(io_error(write_error_));
    // The trailer and its flush must be on disk before make_progressive reads the file back
    // through the descriptor.
    if (auto made = make_progressive(file_.fd(), samples_); !made) return made;
    return file_.close();
}

void Mp4File::release() {
    // A file dropped before finish gets its trailer here, which writes out what the muxer still
    // holds.
    if (header_written_) av_write_trailer(format_);
    if (io_ != nullptr) {
        avio_flush(io_);
        // The buffer is freed through io_ because avio may have replaced the one allocated in
        // start.
        av_freep(static_cast<void*>(&io_->buffer));
        avio_context_free(&io_);
    }
    // pb is cleared because the context it pointed to has just been freed.
    if (format_ != nullptr) format_->pb = nullptr;
    avformat_free_context(format_);
    format_ = nullptr;
}

}  // namespace capture::ffmpeg
