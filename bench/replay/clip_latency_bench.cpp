// Clip export with a full 60-second replay buffer at 1920x1080 on a private X server: the time
// from the call to its answer, median [min, max] of three rounds interleaved with ffmpeg's own
// time for the same join, and the largest step between frames at the segment joins of the clip.
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include <xcb/xcb.h>

#include "concat_list.h"
#include "replay_fake_app.h"
#include "video_probe.h"
#include "xvfb_display.h"

namespace {

using namespace std::chrono_literals;
using namespace reelkeeper;
using namespace reelkeeper::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::vector<std::string> listed(ReplayBufferState& state) {
    auto list = state.segments->lock();
    return {list.paths().begin(), list.paths().end()};
}

}  // namespace

int main() {
    XvfbDisplay display(1920, 1080);
    xcb_connection_t* keep_alive = xcb_connect(display.name().c_str(), nullptr);
    const fs::path dir = fs::temp_directory_path() / ("replay_bench_" + std::to_string(::getpid()));
    const std::string out = (dir / "Clips").string();
    const std::string segments = out + "/_buffer";
    ReplayFakeApp app(fs::path(REELKEEPER_SIDECAR_DIR) / "marrowfin-reelkeeper");
    ReplayBufferState state;

    std::atomic<int> painted{0};
    auto paint_once = [&] {
        display.run(std::string("xsetroot -solid '") + (painted++ % 2 ? "#204080" : "#c06020") + "'");
    };
    std::atomic<bool> painting{true};
    std::jthread painter([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            if (painting) paint_once();
            std::this_thread::sleep_for(15ms);
        }
    });

    if (auto started = start_replay_buffer(state, std::nullopt, 8000, 60, segments); !started) {
        std::cerr << "start failed: " << started.error() << "\n";
        return 1;
    }
    const std::size_t full = max_segments_for(60);
    std::cout << "filling the buffer (" << full << " segments of 5 s)...\n" << std::flush;
    while (listed(state).size() < full) std::this_thread::sleep_for(200ms);

    // Three interleaved rounds while the screen keeps changing, as a user's hotkey would: the save
    // from the press to its answer (and, inside it, the press to the cut segment's listing), then
    // ffmpeg alone joining the same segments.
    std::vector<double> latencies, asked, cuts, ffmpeg_alone;
    const std::string list = (dir / "reference.txt").string();
    const std::string reference_clip = (dir / "reference.mp4").string();
    for (int i = 0; i < 3; ++i) {
        const std::string newest = listed(state).back();
        const auto begin = Clock::now();
        auto pending = start_save(app, state, out);
        // When the command asks for the cut, and when the cut segment is listed.
        while (!state.cut_requested->load() && listed(state).back() == newest) std::this_thread::sleep_for(1ms);
        asked.push_back(ms(Clock::now() - begin));
        const std::string before_cut = listed(state).back();
        while (listed(state).back() == before_cut) std::this_thread::sleep_for(1ms);
        cuts.push_back(ms(Clock::now() - begin));
        const SaveAnswer saved = pending.get();
        latencies.push_back(ms(Clock::now() - begin));
        if (!saved.result) {
            std::cerr << "save failed: " << saved.result.error() << "\n";
            return 1;
        }
        (void)write_concat_list(list, listed(state));
        const auto reference_begin = Clock::now();
        (void)std::system(
            ("ffmpeg -nostdin -v error -y -f concat -safe 0 -i " + quoted(list) + " -c copy " + quoted(reference_clip))
                .c_str());
        ffmpeg_alone.push_back(ms(Clock::now() - reference_begin));
        std::this_thread::sleep_for(1500ms);
    }

    // One more with only the cut's frame arriving, so the list stays as the clip was made from it.
    painting = false;
    std::this_thread::sleep_for(300ms);
    auto pending = start_save(app, state, out);
    while (!state.cut_requested->load()) std::this_thread::sleep_for(1ms);
    paint_once();
    const SaveAnswer answer = pending.get();
    if (!answer.result) {
        std::cerr << "save failed: " << answer.result.error() << "\n";
        return 1;
    }
    const auto clip_segments = listed(state);

    const VideoInfo clip = probe_video(answer.result->output_path);
    std::vector<double> intervals;
    for (std::size_t i = 1; i < clip.frame_times.size(); ++i)
        intervals.push_back(clip.frame_times[i] - clip.frame_times[i - 1]);
    double largest_join_gap = 0;
    std::size_t at = 0;
    for (std::size_t s = 0; s + 1 < clip_segments.size(); ++s) {
        at += probe_video(clip_segments[s]).frame_times.size();
        if (at > 0 && at < clip.frame_times.size())
            largest_join_gap = std::max(largest_join_gap, clip.frame_times[at] - clip.frame_times[at - 1]);
    }
    std::sort(intervals.begin(), intervals.end());
    const double median_interval = intervals.empty() ? 0 : intervals[intervals.size() / 2];

    auto spread = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return "median " + std::to_string(values[values.size() / 2]) + " ms [" + std::to_string(values.front()) + ", " +
               std::to_string(values.back()) + "]";
    };
    std::cout << "segments in the clip:            " << clip_segments.size() << " (" << clip.duration << " s, "
              << clip.frame_times.size() << " frames)\n"
              << "save_replay_clip, press to clip: " << spread(latencies) << "\n"
              << "  of it, press to cut asked:     " << spread(asked) << "\n"
              << "  of it, press to cut listed:    " << spread(cuts) << "\n"
              << "ffmpeg alone, same join:         " << spread(ffmpeg_alone) << "\n"
              << "timestamp complaints of a clip:  \""
              << command_output("ffmpeg -nostdin -v warning -i " + quoted(answer.result->output_path) +
                                " -f null - 2>&1")
              << "\"\n"
              << "largest frame step at a join:    " << largest_join_gap * 1000 << " ms\n"
              << "median frame step in the clip:   " << median_interval * 1000 << " ms\n";

    painter.request_stop();
    painter.join();
    (void)stop_replay_buffer(state);
    xcb_disconnect(keep_alive);
    fs::remove_all(dir);
    return 0;
}
