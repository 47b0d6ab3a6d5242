// Cost of recording 1920x1080 at 60 frames per second: the recorder against ffmpeg's x11grab
// with libx264 at the same size, bit rate and preset, on the same private display, run one after
// the other in this process's children. Prints CPU seconds per recorded second, peak resident
// memory and frames written per second of wall time, for a moving pattern and a still screen.
//
//   capture_bench [seconds]        (default 10)
#include "capture_windows.h"
#include "moving_pattern.h"
#include "xvfb_display.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t bitrate_kbps = 8000;
constexpr const char* preset = "veryfast";

struct Cost {
    double cpu_seconds = 0;
    double peak_rss_mib = 0;
    double wall_seconds = 0;
    long frames = 0;
};

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::cerr << "cannot start " << args[0] << "\n";
        std::exit(2);
    }
    return pid;
}

std::string output_of(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::array<char, 4096> buffer{};
    while (pipe) {
        const auto n = std::fread(buffer.data(), 1, buffer.size(), pipe.get());
        if (n == 0) break;
        out.append(buffer.data(), n);
    }
    return out;
}

long count_frames(const fs::path& file) {
    const auto json = nlohmann::json::parse(
        output_of("ffprobe -v error -count_frames -show_streams -of json '" + file.string() + "'"), nullptr, false);
    if (json.is_discarded() || json["streams"].empty()) return -1;
    return std::stol(json["streams"][0].value("nb_read_frames", std::string("-1")));
}

// Runs one recording as a child process and measures it.
Cost measure(const std::vector<std::string>& args, const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto start = Clock::now();
    const pid_t pid = spawn(args);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Cost cost;
    cost.wall_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    cost.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    cost.peak_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::cerr << args[0] << " failed (" << status << ")\n";
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".mp4") cost.frames = count_frames(entry.path());
    return cost;
}

int record_child(int seconds, const std::string& dir) {
    reelkeeper::RecordingState state;
    auto path = reelkeeper::start_recording(state, std::nullopt, bitrate_kbps, dir);
    if (!path) {
        std::cerr << path.error() << "\n";
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    auto stopped = reelkeeper::stop_recording(state);
    if (!stopped) {
        std::cerr << stopped.error() << "\n";
        return 1;
    }
    return 0;
}

std::vector<std::string> ffmpeg_args(const std::string& display, int seconds, const fs::path& out, bool our_options) {
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "x11grab", "-framerate", "60",
                                  "-video_size", "1920x1080", "-draw_mouse", "1", "-i", display + "+0,0",
                                  "-t", std::to_string(seconds), "-c:v", "libx264", "-preset", preset,
                                  "-b:v", std::to_string(bitrate_kbps) + "k", "-pix_fmt", "yuv420p",
                                  // every grabbed frame once: no duplicates to fill a constant rate
                                  "-fps_mode", "passthrough"};
    if (our_options) args.insert(args.end(), {"-x264-params", "rc-lookahead=0:sync-lookahead=0:bframes=0"});
    args.push_back(out.string());
    return args;
}

void print_row(const std::string& name, const Cost& cost, double seconds, const Cost* reference) {
    std::printf("  %-40s %8.3f %10.1f %10.1f %8ld %10.1f", name.c_str(), cost.cpu_seconds / seconds,
                cost.peak_rss_mib, static_cast<double>(cost.frames) / cost.wall_seconds, cost.frames,
                cost.frames > 0 ? 1000.0 * cost.cpu_seconds / static_cast<double>(cost.frames) : 0.0);
    if (reference != nullptr && reference->cpu_seconds > 0)
        std::printf("   cpu x%.2f  rss x%.2f", cost.cpu_seconds / reference->cpu_seconds,
                    cost.peak_rss_mib / reference->peak_rss_mib);
    std::printf("\n");
}

void print_header(const std::string& scene) {
    std::printf("\n%s\n  %-40s %8s %10s %10s %8s %10s\n", scene.c_str(), "run", "cpu s/s", "peak MiB", "frames/s",
                "frames", "cpu ms/fr");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--record") return record_child(std::atoi(argv[2]), argv[3]);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::string self = fs::canonical("/proc/self/exe").string();
    const fs::path work = fs::temp_directory_path() / ("capture_bench_" + std::to_string(::getpid()));

    reelkeeper::test::XvfbDisplay display(1920, 1080);
    const auto ours = [&](const char* name) {
        return measure({self, "--record", std::to_string(seconds), (work / name).string()}, work / name);
    };
    const auto theirs = [&](const char* name, bool our_options) {
        return measure(ffmpeg_args(display.name(), seconds, work / name / "out.mp4", our_options), work / name);
    };
    std::printf("1920x1080, %u kbit/s, preset %s, %d s per run, %u cores\n", bitrate_kbps, preset, seconds,
                std::thread::hardware_concurrency());

    // A full-screen pattern that changes 60 times a second. (ffplay's testsrc2 on Xvfb managed
    // only about 30 updates a second here, too few to load either recorder at 60.)
    MovingPattern pattern(display.name(), 1920, 1080);  // also keeps Xvfb from resetting
    pattern.start();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto moving_ffmpeg = theirs("moving_ffmpeg", false);
    const auto moving_ffmpeg_same = theirs("moving_ffmpeg_same", true);
    const auto moving_ours = ours("moving_ours");
    const double pattern_rate = pattern.updates_per_second();
    pattern.stop();
    const auto still_ffmpeg = theirs("still_ffmpeg", false);
    const auto still_ours = ours("still_ours");

    print_header("moving 1080p pattern, " + std::to_string(static_cast<int>(pattern_rate + 0.5)) +
                 " screen updates per second");
    print_row("ffmpeg x11grab, libx264 " + std::string(preset), moving_ffmpeg, seconds, nullptr);
    print_row("ffmpeg x11grab, same x264 options as ours", moving_ffmpeg_same, seconds, nullptr);
    print_row("recorder", moving_ours, seconds, &moving_ffmpeg);
    print_header("still screen");
    print_row("ffmpeg x11grab, libx264 " + std::string(preset), still_ffmpeg, seconds, nullptr);
    print_row("recorder", still_ours, seconds, &still_ffmpeg);
    fs::remove_all(work);
    return 0;
}
