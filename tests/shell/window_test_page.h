#pragma once

#include <string>

namespace reelkeeper::test {

// The start page of the shell's window test: it walks through the bridge and reports each step
// to the native side with the command "report".
std::string window_test_page();

// A start page that tries to reach the bridge from places other than its own top frame: a frame
// of the loopback web server at this port, a sandboxed inline frame, a new window and a data:
// page in the top frame. Each would call "write_marker".
std::string origin_test_page(int port);

// What the loopback web server answers: a page that calls "write_marker" and tells its parent.
std::string origin_frame_page();

// A start page that does nothing, for a WebDriver session to drive.
std::string driven_test_page();

}  // namespace reelkeeper::test
