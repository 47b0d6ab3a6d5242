/*
 * Decodes a recorded video with libavformat and libavcodec and recovers, for each decoded picture,
 * the frame number FramePattern stamped into it and whether it is a key frame. For some pictures
 * it also measures PSNR against the drawn frame. read_back reads packets of the best video stream
 * and feeds them to the decoder, draining pictures after each packet and again after a final
 * flush. It keeps only the first error text it meets and goes on reading. The other functions
 * summarize number lists: unreadable, repeated and lost numbers, how many of the first N survived,
 * and the gaps where consecutive files join.
 */
#include "frame_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <memory>
#include <numeric>
#include <set>

namespace reelkeeper::test {
namespace {

// The decoder's own threads hand pictures over through atomics of an uninstrumented library, which
// ThreadSanitizer takes for races; there the reading decodes on the calling thread alone.
#if defined(__SANITIZE_THREAD__)
constexpr int decoder_threads = 1;
#else
constexpr int decoder_threads = 0;  // as many as the processor has
#endif

// The buffer starts zeroed, so the copy into a string stops at the message's end even if
// av_strerror writes less.
std::string av_text(int code) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> buffer{};
    av_strerror(code, buffer.data(), buffer.size());
    return buffer.data();
}

// Rows of the decoded picture are stepped by its linesize, which may include padding, and rows of
// the reference by width. An identical picture gives 99 instead of infinity; an MSE of 1 gives
// 10*log10(65025), about 48.1 dB.
double luma_psnr(const AVFrame& frame, const std::vector<std::uint8_t>& reference, int width, int height) {
    double squared = 0;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* decoded = frame.data[0] + std::size_t(y) * frame.linesize[0];
        const std::uint8_t* drawn = reference.data() + std::size_t(y) * width;
        // A row sum stays far below long's range: 1920 pixels at the largest error 255² give about
        // 1.25e8.
        long row = 0;
        for (int x = 0; x < width; ++x) {
            const int d = decoded[x] - drawn[x];
            row += d * d;
        }
        squared += static_cast<double>(row);
    }
    const double mse = squared / (double(width) * height);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Limited-range 4:2:0 back to RGB (the chroma sample of each 2x2 block as it is), against BGRX.
double rgb_psnr(const AVFrame& frame, const std::vector<std::uint8_t>& drawn, int width, int height, bool bt709) {
    // Factors of the limited-range conversion to RGB for the chosen matrix; luma's own factor,
    // 1.164, is shared by both matrices.
    const double to_r = bt709 ? 1.793 : 1.596, u_to_g = bt709 ? 0.213 : 0.392, v_to_g = bt709 ? 0.533 : 0.813,
                 to_b = bt709 ? 2.112 : 2.017;
    const auto squared_error = [](double value, std::uint8_t reference) {
        const double d = std::clamp(value, 0.0, 255.0) - reference;
        return d * d;
    };
    double squared = 0;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* luma = frame.data[0] + std::size_t(y) * frame.linesize[0];
        // In 4:2:0 two luma rows share one chroma row, hence y/2.
        const std::uint8_t* cb = frame.data[1] + std::size_t(y / 2) * frame.linesize[1];
        const std::uint8_t* cr = frame.data[2] + std::size_t(y / 2) * frame.linesize[2];
        const std::uint8_t* bgrx = drawn.data() + std::size_t(y) * width * 4;
        for (int x = 0; x < width; ++x, bgrx += 4) {
            const int half = x / 2;  // one chroma sample per two pixels
            // Luma is stretched back from 16..235 to 0..255 and chroma is centred on 128. Results
            // outside 0..255 are clamped before comparison.
            const double l = 1.164 * (luma[x] - 16), u = cb[half] - 128, v = cr[half] - 128;
            squared += squared_error(l + to_b * u, bgrx[0]) + squared_error(l - u_to_g * u - v_to_g * v, bgrx[1]) +
                       squared_error(l + to_r * v, bgrx[2]);
        }
    }
    // Each pixel has three compared samples, so the mean divides by 3 per pixel.
    const double mse = squared / (3.0 * width * height);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Owns the FFmpeg objects of one reading. The destructor frees them in reverse order of use, so
// every early return in read_back releases whatever was opened so far.
struct Demuxed {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    ~Demuxed() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

}  // namespace

ReadBack read_back(const std::string& path, const FramePattern& pattern, int psnr_every) {
    ReadBack back;
    Demuxed d;
    int code = avformat_open_input(&d.format, path.c_str(), nullptr, nullptr);
    if (code < 0) {
        back.error = "cannot open: " + av_text(code);
        return back;
    }
    code = avformat_find_stream_info(d.format, nullptr);
    if (code < 0) {
        back.error = "no stream info: " + av_text(code);
        return back;
    }
    const int stream = av_find_best_stream(d.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) {
        back.error = "no video stream";
        return back;
    }
    const AVStream* video = d.format->streams[stream];
    const AVCodec* decoder = avcodec_find_decoder(video->codecpar->codec_id);
    d.codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(d.codec, video->codecpar);
    d.codec->thread_count = decoder_threads;
    code = avcodec_open2(d.codec, decoder, nullptr);
    if (code < 0) {
        back.error = "no decoder: " + av_text(code);
        return back;
    }

    std::vector<std::uint8_t> reference;
    std::vector<std::uint8_t> drawn;
    int readable = 0;
    // Only a stream tagged BT.709 is compared by that matrix; any other tag, or none, uses BT.601,
    // matching draw_luma.
    const bool bt709 = video->codecpar->color_space == AVCOL_SPC_BT709;
    std::int64_t first_pts = AV_NOPTS_VALUE;
    std::int64_t end_pts = AV_NOPTS_VALUE;
    // Drains every picture the decoder has ready and runs after each packet and after the flush. A
    // damaged-picture flag is recorded only when no earlier error is held.
    const auto take_frames = [&] {
        while (avcodec_receive_frame(d.codec, d.frame) == 0) {
            if (d.frame->decode_error_flags != 0 && back.error.empty()) back.error = "damaged frame";
            const auto number = pattern.read_number(d.frame->data[0], d.frame->linesize[0]);
            back.numbers.push_back(number);
            back.keyframes.push_back(d.frame->key_frame != 0);
            // Counts readable pictures only, and the post-increment measures the first one. With
            // psnr_every 10, readable pictures 0, 10, 20 and so on are measured; 0 turns measuring
            // off.
            if (psnr_every > 0 && number && readable++ % psnr_every == 0) {
                pattern.draw_luma(*number, bt709, reference);
                back.psnr.push_back(luma_psnr(*d.frame, reference, pattern.width(), pattern.height()));
                drawn.resize(std::size_t(pattern.width()) * pattern.height() * 4);
                pattern.draw(*number, drawn.data(), pattern.width() * 4);
                back.rgb_psnr.push_back(rgb_psnr(*d.frame, drawn, pattern.width(), pattern.height(), bt709));
            }
            // Duration runs from the smallest timestamp to the largest timestamp plus its
            // duration, so out-of-order pictures do not matter. Timestamps 0..29 with duration 1
            // in a 1/30 time base give 1 s.
            const std::int64_t pts = d.frame->best_effort_timestamp;
            if (pts != AV_NOPTS_VALUE) {
                if (first_pts == AV_NOPTS_VALUE || pts < first_pts) first_pts = pts;
                const std::int64_t end = pts + d.frame->pkt_duration;
                if (end_pts == AV_NOPTS_VALUE || end > end_pts) end_pts = end;
            }
            av_frame_unref(d.frame);
        }
    };
    // Packets of other streams are skipped but still unreferenced, so the packet can be reused for
    // the next read.
    while ((code = av_read_frame(d.format, d.packet)) >= 0) {
        if (d.packet->stream_index == stream) {
            if (const int sent = avcodec_send_packet(d.codec, d.packet); sent < 0 && back.error.empty())
                back.error = "decode: " + av_text(sent);
            take_frames();
        }
        av_packet_unref(d.packet);
    }
    // The read loop normally ends at end of file; any other code is recorded unless an error is
    // already held.
    if (code != AVERROR_EOF && back.error.empty()) back.error = "read: " + av_text(code);
    // A null packet puts the decoder into draining, so the pictures it still holds come out in the
    // following take_frames.
    avcodec_send_packet(d.codec, nullptr);
    take_frames();
    if (first_pts != AV_NOPTS_VALUE) back.duration_seconds = double(end_pts - first_pts) * av_q2d(video->time_base);
    return back;
}

// Unreadable entries are counted and skipped without resetting the previous number, and only
// forward jumps count as gaps. For 5, 6, 6, 9, unreadable the result is: frames 5, unreadable 1,
// repeated 1, largest_gap 2, distinct 3, first 5, last 9, and lost (9-5+1)-3 = 2.
FrameCounts count_frames(const std::vector<std::optional<std::uint32_t>>& numbers) {
    FrameCounts counts;
    counts.frames = numbers.size();
    std::set<std::uint32_t> seen;
    std::optional<std::uint32_t> previous;
    for (const auto& number : numbers) {
        if (!number) {
            ++counts.unreadable;
            continue;
        }
        if (previous && *number == *previous) ++counts.repeated;
        if (previous && *number > *previous + 1)
            counts.largest_gap = std::max<std::size_t>(counts.largest_gap, *number - *previous - 1);
        seen.insert(*number);
        previous = number;
    }
    counts.distinct = seen.size();
    if (!seen.empty()) {
        counts.first = *seen.begin();
        counts.last = *seen.rbegin();
        counts.lost = (counts.last - counts.first + 1) - seen.size();
    }
    return counts;
}

// Counts the distinct numbers in [first, first+count), where first is the smallest number seen.
// Seen {10, 11, 13, 20} with count 4 stops before 14 and gives 3.
std::size_t kept_of_first(const std::vector<std::optional<std::uint32_t>>& numbers, std::uint32_t count) {
    std::set<std::uint32_t> seen;
    for (const auto& number : numbers)
        if (number) seen.insert(*number);
    if (seen.empty()) return 0;
    const std::uint32_t first = *seen.begin();
    return static_cast<std::size_t>(std::distance(seen.begin(), seen.lower_bound(first + count)));
}

// Keeps the files' order, so count_frames can treat several consecutive files as one recording.
std::vector<std::optional<std::uint32_t>> concatenated(const std::vector<ReadBack>& files) {
    std::vector<std::optional<std::uint32_t>> all;
    for (const auto& file : files) all.insert(all.end(), file.numbers.begin(), file.numbers.end());
    return all;
}

// For each pair of neighbouring files, the difference runs from the last readable number of the
// earlier file to the first readable number of the later one. 0 means continuous and a negative
// value means overlap, as with 99 then 100 giving 0. A pair without readable numbers on either
// side is skipped, so the result can be shorter than the number of joins.
std::vector<long> lost_at_joins(const std::vector<ReadBack>& files) {
    std::vector<long> lost;
    const auto last_of = [](const ReadBack& b) -> std::optional<std::uint32_t> {
        for (auto it = b.numbers.rbegin(); it != b.numbers.rend(); ++it)
            if (*it) return *it;
        return std::nullopt;
    };
    const auto first_of = [](const ReadBack& b) -> std::optional<std::uint32_t> {
        for (const auto& n : b.numbers)
            if (n) return n;
        return std::nullopt;
    };
    for (std::size_t i = 1; i < files.size(); ++i) {
        const auto last = last_of(files[i - 1]);
        const auto first = first_of(files[i]);
        if (last && first) lost.push_back(long(*first) - long(*last) - 1);
    }
    return lost;
}

// An empty list gives 0 rather than dividing by zero.
double mean(const std::vector<double>& values) {
    return values.empty() ? 0 : std::accumulate(values.begin(), values.end(), 0.0) / double(values.size());
}

}  // namespace reelkeeper::test
