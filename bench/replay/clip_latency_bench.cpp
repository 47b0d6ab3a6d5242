// Clip export with a full 60-second replay buffer at 1920x1080 on a private X server: the time
// from the call to its answer, against ffmpeg's own time for the same join, and the largest step
// between frames at the segment joins of the saved clip.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>
#include <unistd.h>

#include <xcb/xcb.h>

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
    std::lock_guard lock(state.segments->mutex);
    return {state.segments->paths.begin(), state.segments->paths.end()};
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
    auto paint_once = [&] { display.run(std::string("xsetroot -solid '") + (painted++ % 2 ? "#204080" : "#c06020") + "'"); };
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

    // Saves while the screen keeps changing, as a user's hotkey would.
    std::vector<double> latencies;
    for (int i = 0; i < 3; ++i) {
        const auto begin = Clock::now();
        const SaveAnswer answer = start_save(app, state, out).get();
        latencies.push_back(ms(Clock::now() - begin));
        if (!answer.result) {
            std::cerr << "save failed: " << answer.result.error() << "\n";
            return 1;
        }
        std::this_thread::sleep_for(1500ms);
    }
    std::sort(latencies.begin(), latencies.end());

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

    // Reference: ffmpeg alone joining the same segments.
    const std::string list = (dir / "reference.txt").string();
    (void)write_concat_list(list, clip_segments);
    const auto reference_begin = Clock::now();
    const std::string reference_clip = (dir / "reference.mp4").string();
    (void)std::system(("ffmpeg -nostdin -v error -y -f concat -safe 0 -i " + quoted(list) + " -c copy " +
                       quoted(reference_clip)).c_str());
    const double ffmpeg_alone = ms(Clock::now() - reference_begin);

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

    const double median_latency = latencies[latencies.size() / 2];
    std::cout << "segments in the clip:            " << clip_segments.size() << " (" << clip.duration << " s, "
              << clip.frame_times.size() << " frames)\n"
              << "save_replay_clip to its answer:  median " << median_latency << " ms (min " << latencies.front()
              << ", max " << latencies.back() << ")\n"
              << "ffmpeg alone, same join:         " << ffmpeg_alone << " ms\n"
              << "ratio answer / ffmpeg alone:     " << median_latency / ffmpeg_alone << "\n"
              << "largest frame step at a join:    " << largest_join_gap * 1000 << " ms\n"
              << "median frame step in the clip:   " << median_interval * 1000 << " ms\n"
              << "ratio join step / median step:   "
              << (median_interval > 0 ? largest_join_gap / median_interval : 0) << "\n";

    painter.request_stop();
    painter.join();
    (void)stop_replay_buffer(state);
    xcb_disconnect(keep_alive);
    fs::remove_all(dir);
    return 0;
}
