// The web view's resident memory (its web and network processes) with 100 clips in the output
// folder: after the first pictures, the highest seen while scrolling to the end, and after
// scrolling back to the top, and in the settings view, which holds no preview; median [min, max] of three rounds, each
// a fresh program and home.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// With three rounds, print's median is the middle of the three sorted values.
constexpr int ROUNDS = 3;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Sorts its own copy; e.g. {412, 398, 430} prints 412 [398, 430]. Each vector gets one value per
// round, because a failed round ends main first.
void print(const char* what, std::vector<double> mib) {
    std::sort(mib.begin(), mib.end());
    std::printf("%-34s %6.0f MiB [%.0f, %.0f]\n", what, mib[mib.size() / 2], mib.front(), mib.back());
}

}  // namespace

int main() {
    reelkeeper::test::XvfbDisplay display(1280, 800);
    // Declares a monitor named LEFT covering the left 640x800 pixels of the 1280x800 screen, at
    // the origin.
    display.run("xrandr --setmonitor LEFT 640/169x800/211+0+0 none >/dev/null");
    std::vector<double> start, peak, end, floor;
    for (int round = 0; round < ROUNDS; ++round) {
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable buffer; each
        // round gets a fresh home.
        std::string pattern = (fs::temp_directory_path() / "library-bench-XXXXXX").string();
        const fs::path root = mkdtemp(pattern.data());
        const fs::path clips = root / "Videos" / "MarrowFin Clips";
        fs::create_directories(root / ".config");
        // Points the XDG videos folder at $HOME/Videos, the parent of the clips folder passed
        // below.
        std::ofstream(root / ".config" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n";
        // Runs the library scenario under the keyring wrapper with HOME and the XDG folders inside
        // root, giving it the report path, the clips folder and the memory mode.
        const std::string command =
            std::string(REELKEEPER_WITH_KEYRING) + " env HOME=" + quoted(root) +
            " XDG_CONFIG_HOME=" + quoted(root / ".config") + " XDG_DATA_HOME=" + quoted(root / ".local/share") +
            " XDG_CACHE_HOME=" + quoted(root / ".cache") + " WEBKIT_WEBDRIVER=" + REELKEEPER_WEBKIT_WEBDRIVER + " " +
            REELKEEPER_NODE + " " + REELKEEPER_LIBRARY_SCENARIO + " " + REELKEEPER_PROGRAM + " " +
            quoted(root / "report.json") + " " + quoted(clips) + " memory";
        const int status = display.run(command);
        std::ifstream in(root / "report.json");
        // A missing file gives null, and unparsable text gives a discarded value instead of an
        // exception; neither passes is_object below.
        const json report = in ? json::parse(in, nullptr, false) : json();
        // The home is removed before the result is checked, so a failed round leaves nothing
        // behind either.
        fs::remove_all(root);
        const json* memory = nullptr;
        if (report.is_object())
            for (const auto& s : report["steps"])
                if (s["name"] == "memory" && s["ok"].get<bool>()) memory = &s["detail"];
        // A nonzero exit or a missing memory step ends the whole benchmark with the report
        // printed.
        if (status != 0 || memory == nullptr) {
            std::fprintf(stderr, "round %d failed: %s\n", round + 1, report.dump(2).c_str());
            return 1;
        }
        start.push_back((*memory)["start"].get<double>());
        peak.push_back((*memory)["peak"].get<double>());
        end.push_back((*memory)["end"].get<double>());
        floor.push_back((*memory)["withoutPreviews"].get<double>());
        std::printf("round %d: start %.0f, peak %.0f, end %.0f MiB\n", round + 1, start.back(), peak.back(),
                    end.back());
    }
    std::printf("web view memory with 100 clips, %d rounds:\n", ROUNDS);
    print("  first pictures at the top", start);
    print("  highest while scrolling to the end", peak);
    print("  back at the top", end);
    print("  then in the settings view", floor);
    return 0;
}
