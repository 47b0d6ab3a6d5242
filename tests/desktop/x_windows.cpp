/*
 * Wraps xdotool queries on the current display, turning their text output into window ids, a
 * geometry or the focused window's id, and supplies the polling helper the desktop tests wait
 * with.
 */
#include "x_windows.h"

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "video_probe.h"

namespace reelkeeper::test {
namespace {

// One decimal id per line; blank lines are skipped, and a line that is not a number makes stoul
// throw.
std::vector<unsigned long> ids_of(const std::string& output) {
    std::vector<unsigned long> ids;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) ids.push_back(std::stoul(line));
    return ids;
}

}  // namespace

std::vector<unsigned long> visible_windows_named(const std::string& name_pattern) {
    // The pattern sits inside single quotes, so it must not contain one itself.
    return ids_of(command_output("xdotool search --onlyvisible --name '" + name_pattern + "' 2>/dev/null"));
}

std::vector<unsigned long> visible_top_windows() {
    // The empty name pattern matches every visible window, and --maxdepth 1 keeps it to the top
    // level.
    return ids_of(command_output("xdotool search --onlyvisible --maxdepth 1 --name '' 2>/dev/null"));
}

std::optional<XWindowGeometry> window_geometry(unsigned long id) {
    const std::string text = command_output("xdotool getwindowgeometry " + std::to_string(id) + " 2>/dev/null");
    // Positions may be negative for windows partly off screen; width and height come from the
    // Geometry line that follows.
    static const std::regex form(R"(Position: (-?\d+),(-?\d+)[^\n]*\n\s*Geometry: (\d+)x(\d+))");
    std::smatch match;
    if (!std::regex_search(text, match, form)) return std::nullopt;
    return XWindowGeometry{id, std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3]), std::stoi(match[4])};
}

unsigned long focused_window() {
    const std::string text = command_output("xdotool getwindowfocus -f 2>/dev/null");
    // No output means no focused window and yields 0; stoul stops at the trailing newline.
    return text.empty() ? 0 : std::stoul(text);
}

// The probe runs at least once even with a zero timeout and runs again after each 50 ms sleep
// before the deadline is checked, so 5000 ms allows about a hundred tries.
bool eventually(int timeout_ms, const std::function<bool()>& probe) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (probe()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace reelkeeper::test
