#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace reelkeeper::test {

struct XWindowGeometry {
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// Looked up with xdotool on the display named by DISPLAY.
std::vector<unsigned long> visible_windows_named(const std::string& name_pattern);
std::vector<unsigned long> visible_top_windows();
std::optional<XWindowGeometry> window_geometry(unsigned long id);
unsigned long focused_window();
// Polls `probe` every 50 ms until it answers true or the time is up.
bool eventually(int timeout_ms, const std::function<bool()>& probe);

}  // namespace reelkeeper::test
