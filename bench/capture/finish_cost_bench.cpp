// What the end of a long recording costs: a synthetic one-hour 1080p60 H.264 stream (real
// parameter sets, access units of a realistic size) written as the encoder writes it, then the
// finish that makes it progressive, against ffmpeg rewriting the same file into a progressive one
// with its header in front. Three interleaved rounds, median [min, max].
//
// Usage: finish_cost_bench [minutes (60)] [bit rate in Mbit/s (8)]
#include "ffmpeg/mp4_file.h"

extern "C" {
#include <x264.h>
}

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Opens an ultrafast x264 encoder at the given size only to take its header units: with b_annexb
// set each SPS and PPS keeps its start code, so the bytes can be handed on as they are, and no
// frame is ever encoded.
std::vector<std::uint8_t> parameter_sets(int width, int height) {
    x264_param_t param;
    x264_param_default_preset(&param, "ultrafast", nullptr);
    param.i_width = width;
    param.i_height = height;
    param.b_annexb = 1;
    param.i_log_level = X264_LOG_NONE;
    x264_param_apply_profile(&param, "high");
    x264_t* encoder = x264_encoder_open(&param);
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_encoder_headers(encoder, &nals, &count);
    std::vector<std::uint8_t> out;
    for (int i = 0; i < count; ++i)
        if (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS)
            out.insert(out.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
    x264_encoder_close(encoder);
    return out;
}

// One slice unit of `size` bytes; its filler holds no start code.
std::vector<std::uint8_t> access_unit(std::size_t size, bool keyframe) {
    // The filler is 0xAA, so no 00 00 01 can appear inside the unit. The first four bytes form a
    // start code, and the fifth is an H.264 NAL header: 0x65 for an IDR slice, 0x41 for a non-IDR
    // slice.
    std::vector<std::uint8_t> unit(size, 0xAA);
    unit[0] = unit[1] = unit[2] = 0;
    unit[3] = 1;
    unit[4] = keyframe ? 0x65 : 0x41;
    return unit;
}

// Single quotes keep the shell from splitting a path that contains spaces.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Takes the vector by value so that sorting leaves the caller's copy alone. The median is the
// upper middle element, so with three rounds it is the second smallest.
void summary(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::cout << what << "median " << values[values.size() / 2] << " ms [" << values.front() << ", " << values.back()
              << "]\n";
}

}  // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 60;
    const double mbits = argc > 2 ? std::atof(argv[2]) : 8.0;
    constexpr int fps = 60;
    // For example, 60 minutes gives 60 * 60 * 60 = 216000 samples.
    const std::int64_t frames = std::int64_t(minutes) * 60 * fps;
    // At 8 Mbit/s and 60 fps this is 8e6 / 8 / 60 = 16666 bytes per frame, which works out to
    // about 7.2 GB for an hour.
    const std::size_t frame_bytes = std::size_t(mbits * 1e6 / 8 / fps);
    const auto headers = parameter_sets(1920, 1080);
    // Each keyframe is four times an ordinary frame, here 66664 bytes.
    const auto key = access_unit(frame_bytes * 4, true);
    const auto other = access_unit(frame_bytes, false);
    const fs::path dir = fs::temp_directory_path() / ("finish_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);

    std::vector<double> ours, ffmpeg_rewrite;
    for (int round = 0; round < 3; ++round) {
        const std::string path = (dir / "long.mp4").string();
        auto file = capture::OutputFile::create(path);
        if (!file) return std::cerr << file.error().text() << "\n", 1;
        auto mp4 = capture::ffmpeg::Mp4File::open(std::move(*file), 1920, 1080, fps, headers);
        if (!mp4) return std::cerr << mp4.error().text() << "\n", 1;
        for (std::int64_t n = 0; n < frames; ++n) {
            // One keyframe per second, at every sample number that is a multiple of 60.
            const bool keyframe = n % fps == 0;
            // Each sample lasts 1500 ticks, so sample n starts at n * 1500, and the finish below
            // is given the end time, frames * 1500.
            if (auto written = (*mp4)->write(keyframe ? key : other, n * 1500, 1500, keyframe); !written)
                return std::cerr << written.error().text() << "\n", 1;
        }
        // Only the finish is timed; writing the hour of samples is not counted.
        const auto begin = Clock::now();
        if (auto finished = (*mp4)->finish(frames * 1500); !finished)
            return std::cerr << finished.error().text() << "\n", 1;
        ours.push_back(ms(Clock::now() - begin));
        // Releases the muxer before ffmpeg opens the same file.
        mp4->reset();

        const std::string rewritten = (dir / "rewritten.mp4").string();
        const auto ffmpeg_begin = Clock::now();
        // std::system goes through the shell, so this time also includes the start-up of the shell
        // and of ffmpeg.
        if (std::system(("ffmpeg -nostdin -v fatal -y -i " + quoted(path) + " -c copy -movflags +faststart " +
                         quoted(rewritten))
                            .c_str()) != 0)
            return std::cerr << "ffmpeg failed\n", 1;
        ffmpeg_rewrite.push_back(ms(Clock::now() - ffmpeg_begin));
        if (round == 0)
            std::cout << minutes << " min at 1920x1080, " << fps << " fps, " << mbits
                      << " Mbit/s: " << double(fs::file_size(path)) / 1e9 << " GB, " << frames << " samples\n";
        // Both files are removed every round, so each round writes from scratch and the disk never
        // holds more than two copies.
        fs::remove(path);
        fs::remove(rewritten);
    }
    summary("finish (fragmented to progressive, in place): ", ours);
    summary("ffmpeg -c copy -movflags +faststart:           ", ffmpeg_rewrite);
    fs::remove_all(dir);
    return 0;
}
