#pragma once

#include <sys/types.h>
#include <string>

namespace reelkeeper::test {

// A private X server for one test binary, so integration tests never touch the developer's
// display and may change monitors without disturbing each other. The server keeps its state when
// its last client leaves, so monitors made with xrandr stay.
class XvfbDisplay {
public:
    explicit XvfbDisplay(int width = 1920, int height = 1080);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // ":N", also exported as DISPLAY for the whole process.
    const std::string& name() const { return name_; }

    // Runs a shell command with DISPLAY set to this server; answers its exit status.
    int run(const std::string& command) const;

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace reelkeeper::test
