// What a user gets from a recording and from the replay buffer, against ffmpeg's x11grab with the
// same x264 options, keyframe interval and (for the replay case) its segment muxer.
//
// A numbered moving picture is drawn on a private Xvfb; every figure about frames comes from the
// files themselves, decoded and read back by the numbers in the picture: frames in the file of
// those drawn, lost, repeated, lost at each segment join and in the saved clip, and the PSNR of
// luma and of the picture as shown (RGB) against the drawn frames. CPU seconds and peak resident
// memory are the child's own (wait4); in the replay case the clip's join counts on both sides, and
// the CPU is set against every frame written into a segment.
// Each case runs --rounds times, ours and ffmpeg's interleaved; the table shows median, min, max.
// "1st s lost" counts the frames missing among the first second's numbers from the file's first
// one. "kf lost after" counts the frames missing in the half second after each keyframe but the
// first, "kf lost before" in the half second before it: with --hog, what a keyframe costs when
// other programs hold every core. The still cases stop the picture: a recording and a replay run
// on a screen that does not change, for the length of the file, the clip, and the CPU that a
// still screen costs, in all ("cpu s/s") and from --steady-from seconds in to a second before the
// stop ("steady").
//
// ffmpeg converts to BT.709 like ours: its default, BT.601, is a different signal for x264 (on this
// picture x264 spends about 9 % less on it) and untagged, so an HD player shows it in shifted colours.
// --ffmpeg-bt601 runs it with its default.
//
//   capture_bench [--seconds 20] [--replay-seconds 180] [--still-seconds 12] [--steady-from 5] [--rounds 3]
//                 [--sizes 1080p60,1440p60,2160p30] [--hog] [--psnr-every 4] [--keep] [--ffmpeg-bt601]
//                 (--keep leaves the last round's files for a look)
#include "capture_windows.h"
#include "frame_reader.h"
#include "moving_pattern.h"
#include "replay_fake_app.h"
#include "video_probe.h"
#include "xvfb_display.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace reelkeeper::test;
using SteadyClock = std::chrono::steady_clock;

constexpr std::uint32_t bitrate_kbps = 8000;
constexpr std::uint32_t buffer_seconds = 60;
constexpr const char* x264_params = "rc-lookahead=0:sync-lookahead=0:bframes=0";

struct Size {
    int width;
    int height;
    int fps;
    std::string name;
};

struct Options {
    int seconds = 20;
    int replay_seconds = 180;
    int still_seconds = 12;
    double steady_from = 5;
    int rounds = 3;
    int psnr_every = 4;
    bool hog = false;
    bool keep = false;
    bool ffmpeg_bt601 = false;
    std::vector<Size> sizes;
};

// The preset the encoder starts with at this size (ffmpeg gets the same).
std::string preset_for(const Size& size) {
    return double(size.width) * size.height * 60 <= 1920.0 * 1080 * 60 ? "veryfast" : "superfast";
}

struct Usage {
    double cpu_seconds = 0;
    double peak_rss_mib = 0;
    double wall_seconds = 0;
    double steady_cpu_per_second = -1;  // within the asked window, when one was asked
    bool ok = false;
};

// Seconds after the child's start between which its CPU is read on its own: the start-up and the
// stop stay out.
struct CpuWindow {
    double from = 0;
    double to = 0;
};

// User and system CPU of all the child's threads so far.
std::optional<double> cpu_so_far(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto end_of_name = text.rfind(')');
    if (end_of_name == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(end_of_name + 2));
    std::string field;
    // From the state (the third field) to utime (the 14th) and stime.
    for (int i = 3; i < 14 && fields >> field; ++i) {
    }
    double user = 0;
    double system = 0;
    if (!(fields >> user >> system)) return std::nullopt;
    return (user + system) / double(::sysconf(_SC_CLK_TCK));
}

Usage run_child(const std::vector<std::string>& args, std::optional<CpuWindow> window = std::nullopt) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = SteadyClock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::cerr << "cannot start " << args[0] << "\n";
        std::exit(2);
    }
    // The kernel's ru_maxrss of a spawned child starts at the parent's own peak, so the peak is
    // read from the child's memory while it runs.
    Usage u;
    int status = 0;
    rusage usage{};
    const std::string status_file = "/proc/" + std::to_string(pid) + "/status";
    std::optional<std::pair<double, double>> window_start;  // seconds since the start, CPU seconds
    std::optional<std::pair<double, double>> window_end;
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        std::ifstream proc(status_file);
        for (std::string line; std::getline(proc, line);)
            if (line.starts_with("VmHWM:")) u.peak_rss_mib = std::max(u.peak_rss_mib, std::stod(line.substr(6)) / 1024);
        const double now = std::chrono::duration<double>(SteadyClock::now() - start).count();
        if (window && now >= window->from && now <= window->to)
            if (const auto cpu = cpu_so_far(pid)) {
                if (!window_start) window_start.emplace(now, *cpu);
                window_end.emplace(now, *cpu);
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (window_start && window_end->first > window_start->first)
        u.steady_cpu_per_second =
            (window_end->second - window_start->second) / (window_end->first - window_start->first);
    u.wall_seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    u.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    u.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!u.ok) std::cerr << args[0] << " " << (args.size() > 1 ? args[1] : "") << " failed (" << status << ")\n";
    return u;
}

// Figures of one run; NaN-free: a figure that does not apply stays at -1.
using Figures = std::map<std::string, double>;

// Frames lost in the half second after each keyframe but the file's first, against the half second
// before it: what a keyframe costs beside the losses that come anyway.
void add_keyframe_figures(Figures& f, const ReadBack& back, int fps) {
    std::set<std::uint32_t> present;
    std::vector<std::uint32_t> keyframes;
    for (std::size_t i = 0; i < back.numbers.size(); ++i) {
        if (!back.numbers[i]) continue;
        present.insert(*back.numbers[i]);
        if (i < back.keyframes.size() && back.keyframes[i]) keyframes.push_back(*back.numbers[i]);
    }
    const auto half = static_cast<std::uint32_t>(fps / 2);
    const auto missing = [&](std::uint32_t from, std::uint32_t to) {
        double lost = 0;
        for (std::uint32_t n = from; n < to; ++n) lost += present.contains(n) ? 0 : 1;
        return lost;
    };
    std::vector<double> after;
    std::vector<double> before;
    for (std::size_t i = 1; i < keyframes.size(); ++i) {
        const std::uint32_t k = keyframes[i];
        if (k < *present.begin() + half || k + half > *present.rbegin()) continue;
        after.push_back(missing(k + 1, k + 1 + half));
        before.push_back(missing(k - half, k));
    }
    const auto average = [](const std::vector<double>& v) {
        double sum = 0;
        for (const double x : v) sum += x;
        return v.empty() ? 0 : sum / double(v.size());
    };
    f["kf lost after"] = average(after);
    f["kf lost after max"] = after.empty() ? 0 : *std::max_element(after.begin(), after.end());
    f["kf lost before"] = average(before);
}

void add_file_figures(Figures& f, const fs::path& file, const ReadBack& back, double recorded_seconds,
                      const Usage& usage, int fps) {
    const auto c = count_frames(back.numbers);
    f["1st s lost"] = double(fps) - double(kept_of_first(back.numbers, static_cast<std::uint32_t>(fps)));
    const double span = c.distinct == 0 ? 0 : double(c.last - c.first + 1);
    f["in file %"] = span == 0 ? 0 : 100.0 * double(c.distinct) / span;
    f["lost"] = double(c.lost);
    f["repeated"] = double(c.repeated);
    f["largest gap"] = double(c.largest_gap);
    f["unreadable"] = double(c.unreadable);
    f["PSNR dB"] = mean(back.psnr);
    f["RGB PSNR dB"] = mean(back.rgb_psnr);
    f["cpu s/s"] = usage.cpu_seconds / recorded_seconds;
    f["cpu ms/frame"] = c.distinct == 0 ? 0 : 1000 * usage.cpu_seconds / double(c.distinct);
    f["peak MiB"] = usage.peak_rss_mib;
    // Quality is only comparable at the same spent bitrate.
    f["Mbit/s"] = back.duration_seconds > 0 ? double(fs::file_size(file)) * 8 / 1e6 / back.duration_seconds : 0;
    add_keyframe_figures(f, back, fps);
}

// A file of a still screen: how long it lasts against how long it was recorded, and what it cost.
void add_still_figures(Figures& f, const fs::path& file, const FramePattern& pattern, double recorded_seconds,
                       const Usage& usage) {
    const ReadBack back = read_back(file.string(), pattern, 0);
    f["file s"] = back.duration_seconds;
    f["frames"] = double(back.numbers.size());
    f["cpu s/s"] = usage.cpu_seconds / recorded_seconds;
    f["steady cpu s/s"] = usage.steady_cpu_per_second;
}

ReadBack read(const fs::path& file, const FramePattern& pattern, int psnr_every) {
    return read_back(file.string(), pattern, psnr_every);
}

std::vector<fs::path> files_in(const fs::path& dir, const std::string& prefix) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with(prefix) && entry.path().extension() == ".mp4")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

void add_join_figures(Figures& f, const std::vector<ReadBack>& segments, const ReadBack& clip) {
    const auto joins = lost_at_joins(segments);
    double worst = 0;
    double total = 0;
    for (const long lost : joins) {
        worst = std::max(worst, double(lost));
        total += double(lost);
    }
    f["joins"] = double(joins.size());
    f["lost/join max"] = worst;
    f["lost/join mean"] = joins.empty() ? 0 : total / double(joins.size());
    const auto c = count_frames(clip.numbers);
    f["clip lost"] = double(c.lost);
    f["clip largest gap"] = double(c.largest_gap);
    f["clip s"] = clip.duration_seconds;
}

// ffmpeg joining files by stream copy, as the clip export does; its CPU counts like our save's.
fs::path concat(const std::vector<fs::path>& files, const fs::path& dir, Usage& usage) {
    const fs::path list = dir / "list.txt";
    std::ofstream out(list);
    for (const auto& file : files) out << "file '" << file.string() << "'\n";
    out.close();
    const fs::path clip = dir / "clip.mp4";
    usage.cpu_seconds += run_child({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i",
                                    list.string(), "-c", "copy", clip.string()})
                             .cpu_seconds;
    return clip;
}

// A replay run goes on encoding while its clip is saved, so its CPU is set against every frame it
// wrote into a segment, not only those the clip took.
void add_replay_cost(Figures& f, const std::vector<ReadBack>& every_segment, const Usage& usage) {
    const auto c = count_frames(concatenated(every_segment));
    f["cpu ms/frame"] = c.distinct == 0 ? 0 : 1000 * usage.cpu_seconds / double(c.distinct);
}

std::vector<std::string> ffmpeg_grab(const std::string& display, const Size& size, int seconds, bool bt601) {
    std::vector<std::string> args{"ffmpeg",
                                  "-nostdin",
                                  "-y",
                                  "-loglevel",
                                  "error",
                                  "-f",
                                  "x11grab",
                                  "-framerate",
                                  std::to_string(size.fps),
                                  "-video_size",
                                  std::to_string(size.width) + "x" + std::to_string(size.height),
                                  "-draw_mouse",
                                  "1",
                                  "-i",
                                  display + "+0,0",
                                  "-t",
                                  std::to_string(seconds),
                                  "-c:v",
                                  "libx264",
                                  "-preset",
                                  preset_for(size),
                                  "-g",
                                  std::to_string(60),
                                  "-b:v",
                                  std::to_string(bitrate_kbps) + "k",
                                  "-x264-params",
                                  x264_params,
                                  "-pix_fmt",
                                  "yuv420p",
                                  "-fps_mode",
                                  "passthrough"};
    if (!bt601)
        for (const char* a : {"-vf", "scale=out_color_matrix=bt709:out_range=tv", "-colorspace", "bt709",
                              "-color_primaries", "bt709", "-color_trc", "bt709"})
            args.emplace_back(a);
    return args;
}

// Children: a recording, or a replay run that saves a clip at its end and keeps its segments.
int record_child(int seconds, const std::string& dir) {
    reelkeeper::RecordingState state;
    auto path = reelkeeper::start_recording(state, std::nullopt, bitrate_kbps, dir);
    if (!path) return std::cerr << path.error() << "\n", 1;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto stop_begin = SteadyClock::now();
    if (auto stopped = reelkeeper::stop_recording(state); !stopped) return std::cerr << stopped.error() << "\n", 1;
    std::ofstream(dir + "/stop_seconds") << std::chrono::duration<double>(SteadyClock::now() - stop_begin).count();
    return 0;
}

// Hard links to every segment as it appears, so the files the rotation deletes can still be read.
class SegmentKeeper {
public:
    SegmentKeeper(fs::path from, fs::path to) : from_(std::move(from)), to_(std::move(to)) {
        fs::create_directories(to_);
        thread_ = std::thread([this] {
            while (!done_) {
                keep_new();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~SegmentKeeper() {
        done_ = true;
        thread_.join();
    }

private:
    void keep_new() {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(from_, error)) {
            const auto name = entry.path().filename();
            if (name.string().starts_with("seg_") && !fs::exists(to_ / name))
                fs::create_hard_link(entry, to_ / name, error);
        }
    }

    fs::path from_;
    fs::path to_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

int replay_child(int seconds, const std::string& dir) {
    reelkeeper::ReplayBufferState state;
    ReplayFakeApp app(fs::path(REELKEEPER_SIDECAR_DIR) / "marrowfin-reelkeeper");
    if (auto started =
            reelkeeper::start_replay_buffer(state, std::nullopt, bitrate_kbps, buffer_seconds, dir + "/buffer");
        !started)
        return std::cerr << started.error() << "\n", 1;
    SegmentKeeper every_segment(dir + "/buffer", dir + "/all");
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    auto saved = start_save(app, state, dir).get();
    if (!saved.result) return std::cerr << saved.result.error() << "\n", 1;
    fs::rename(saved.result->output_path, dir + "/clip.mp4");
    fs::create_directories(dir + "/kept");
    {
        auto list = state.segments->lock();
        for (const auto& path : list.paths())
            fs::create_hard_link(path, dir + "/kept/" + fs::path(path).filename().string());
    }
    if (auto stopped = reelkeeper::stop_replay_buffer(state); !stopped) return std::cerr << stopped.error() << "\n", 1;
    return 0;
}

struct Hog {
    std::vector<pid_t> children;
    explicit Hog(bool on) {
        if (!on) return;
        for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            children.push_back(pid);
        }
    }
    ~Hog() {
        for (const pid_t pid : children) ::kill(pid, SIGKILL);
        for (const pid_t pid : children) ::waitpid(pid, nullptr, 0);
    }
};

struct Table {
    std::map<std::string, std::map<std::string, std::vector<double>>> cases;  // case -> figure -> runs
    void add(const std::string& name, const Figures& f) {
        for (const auto& [key, value] : f) cases[name][key].push_back(value);
    }
    void print(const std::string& title) const {
        std::printf("\n%s (median [min, max])\n", title.c_str());
        for (const auto& [name, figures] : cases) {
            std::printf("  %s\n", name.c_str());
            for (const auto& [key, values] : figures) {
                auto sorted = values;
                std::sort(sorted.begin(), sorted.end());
                std::printf("    %-18s %10.2f  [%.2f, %.2f]\n", key.c_str(), sorted[sorted.size() / 2], sorted.front(),
                            sorted.back());
            }
        }
        std::fflush(stdout);
    }
};

Size parse_size(const std::string& text) {
    const auto p = text.find('p');
    const int height = std::stoi(text.substr(0, p));
    const int fps = std::stoi(text.substr(p + 1));
    return {height * 16 / 9, height, fps, text};
}

Options parse(int argc, char** argv) {
    Options o;
    std::string sizes = "1080p60,1440p60,2160p30";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--seconds") o.seconds = std::stoi(next());
        else if (a == "--replay-seconds") o.replay_seconds = std::stoi(next());
        else if (a == "--still-seconds") o.still_seconds = std::stoi(next());
        else if (a == "--steady-from") o.steady_from = std::stod(next());
        else if (a == "--rounds") o.rounds = std::stoi(next());
        else if (a == "--psnr-every") o.psnr_every = std::stoi(next());
        else if (a == "--sizes") sizes = next();
        else if (a == "--hog") o.hog = true;
        else if (a == "--keep") o.keep = true;
        else if (a == "--ffmpeg-bt601") o.ffmpeg_bt601 = true;
    }
    std::stringstream list(sizes);
    for (std::string item; std::getline(list, item, ',');) o.sizes.push_back(parse_size(item));
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--record") return record_child(std::stoi(argv[2]), argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--replay") return replay_child(std::stoi(argv[2]), argv[3]);
    const Options options = parse(argc, argv);
    const std::string self = fs::canonical("/proc/self/exe").string();
    const fs::path work = fs::temp_directory_path() / ("capture_bench_" + std::to_string(::getpid()));
    std::printf(
        "%u kbit/s, keyframe every 60 frames, x264 %s, %d s recordings, %d s replay runs, %d rounds, %u cores%s, "
        "ffmpeg in %s\n",
        bitrate_kbps, x264_params, options.seconds, options.replay_seconds, options.rounds,
        std::thread::hardware_concurrency(), options.hog ? ", CPU hog on every core" : "",
        options.ffmpeg_bt601 ? "its default BT.601, untagged" : "BT.709 like ours");

    for (const auto& size : options.sizes) {
        XvfbDisplay display(size.width, size.height);
        MovingPattern pattern(display.name(), size.width, size.height, size.fps);
        pattern.start();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        Hog hog(options.hog);
        Table table;
        const auto fresh = [&](const std::string& name) {
            const fs::path dir = work / name;
            fs::remove_all(dir);
            fs::create_directories(dir);
            return dir;
        };
        for (int round = 0; round < options.rounds; ++round) {
            if (options.seconds > 0) {
                const fs::path ours = fresh("record_ours");
                const Usage u = run_child({self, "--record", std::to_string(options.seconds), ours.string()});
                Figures f;
                const auto files = files_in(ours, "MarrowFin-Clip_");
                if (u.ok && !files.empty()) {
                    add_file_figures(f, files[0], read(files[0], pattern.pattern(), options.psnr_every),
                                     options.seconds, u, size.fps);
                    std::ifstream(ours / "stop_seconds") >> f["stop s"];
                }
                table.add("recording: ours", f);

                const fs::path theirs = fresh("record_ffmpeg");
                auto args = ffmpeg_grab(display.name(), size, options.seconds, options.ffmpeg_bt601);
                args.push_back((theirs / "out.mp4").string());
                const Usage t = run_child(args);
                Figures g;
                if (t.ok)
                    add_file_figures(g, theirs / "out.mp4",
                                     read(theirs / "out.mp4", pattern.pattern(), options.psnr_every), options.seconds,
                                     t, size.fps);
                table.add("recording: ffmpeg x11grab", g);
            }
            if (options.replay_seconds > 0) {
                const fs::path ours = fresh("replay_ours");
                const Usage u = run_child({self, "--replay", std::to_string(options.replay_seconds), ours.string()});
                Figures f;
                if (u.ok) {
                    std::vector<ReadBack> segments;
                    for (const auto& file : files_in(ours / "kept", "seg_"))
                        segments.push_back(read(file, pattern.pattern(), 0));
                    const ReadBack clip = read(ours / "clip.mp4", pattern.pattern(), options.psnr_every);
                    add_file_figures(f, ours / "clip.mp4", clip, options.replay_seconds, u, size.fps);
                    add_join_figures(f, segments, clip);
                    std::vector<ReadBack> every;
                    for (const auto& file : files_in(ours / "all", "seg_"))
                        every.push_back(read(file, pattern.pattern(), 0));
                    add_replay_cost(f, every, u);
                }
                table.add("replay: ours", f);

                const fs::path theirs = fresh("replay_ffmpeg");
                auto args = ffmpeg_grab(display.name(), size, options.replay_seconds, options.ffmpeg_bt601);
                for (const char* a :
                     {"-f", "segment", "-segment_time", "5", "-reset_timestamps", "1", "-segment_format", "mp4"})
                    args.emplace_back(a);
                args.push_back((theirs / "seg_%06d.mp4").string());
                Usage t = run_child(args);
                Figures g;
                if (t.ok) {
                    auto files = files_in(theirs, "seg_");
                    std::vector<ReadBack> every;
                    for (const auto& file : files) every.push_back(read(file, pattern.pattern(), 0));
                    // The same buffer as ours: the newest segments that cover it.
                    const std::size_t keep = buffer_seconds / 5 + 2;
                    const long dropped = files.size() > keep ? long(files.size() - keep) : 0;
                    files.erase(files.begin(), files.begin() + dropped);
                    const std::vector<ReadBack> segments(every.begin() + dropped, every.end());
                    const fs::path joined = concat(files, theirs, t);
                    const ReadBack clip = read(joined, pattern.pattern(), options.psnr_every);
                    add_file_figures(g, joined, clip, options.replay_seconds, t, size.fps);
                    add_join_figures(g, segments, clip);
                    add_replay_cost(g, every, t);
                }
                table.add("replay: ffmpeg segment muxer", g);
            }
        }
        pattern.stop();
        // The last drawn picture stays on the screen.
        Table still;
        // The still screen's own cost: from --steady-from seconds in (a loaded machine stretches
        // the start-up over several) to a second before the stop.
        const CpuWindow steady{options.steady_from, double(options.still_seconds) - 1};
        for (int round = 0; round < options.rounds && options.still_seconds > 0; ++round) {
            const std::string seconds = std::to_string(options.still_seconds);
            const fs::path ours = fresh("still_record_ours");
            const Usage u = run_child({self, "--record", seconds, ours.string()}, steady);
            Figures f;
            const auto files = files_in(ours, "MarrowFin-Clip_");
            if (u.ok && !files.empty()) add_still_figures(f, files[0], pattern.pattern(), options.still_seconds, u);
            still.add("still recording: ours", f);

            const fs::path theirs = fresh("still_record_ffmpeg");
            auto args = ffmpeg_grab(display.name(), size, options.still_seconds, options.ffmpeg_bt601);
            args.push_back((theirs / "out.mp4").string());
            const Usage t = run_child(args, steady);
            Figures g;
            if (t.ok) add_still_figures(g, theirs / "out.mp4", pattern.pattern(), options.still_seconds, t);
            still.add("still recording: ffmpeg x11grab", g);

            const fs::path replay = fresh("still_replay_ours");
            const Usage r = run_child({self, "--replay", seconds, replay.string()}, steady);
            Figures h;
            if (r.ok) add_still_figures(h, replay / "clip.mp4", pattern.pattern(), options.still_seconds, r);
            still.add("still replay, clip: ours", h);
        }
        table.print(std::to_string(size.width) + "x" + std::to_string(size.height) + " at " + std::to_string(size.fps) +
                    " (pattern drew " + std::to_string(std::lround(pattern.updates_per_second())) + "/s), preset " +
                    preset_for(size));
        if (options.still_seconds > 0)
            still.print(std::to_string(size.width) + "x" + std::to_string(size.height) + ", still screen for " +
                        std::to_string(options.still_seconds) + " s");
    }
    if (options.keep) std::printf("files kept in %s\n", work.c_str());
    else fs::remove_all(work);
    return 0;
}
