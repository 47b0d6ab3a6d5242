#pragma once

#include <string>

namespace reelkeeper::test {

// The start page of the shell's window test: it walks through the bridge and reports each step
// to the native side with the command "report".
std::string window_test_page();

// A start page that does nothing, for a WebDriver session to drive.
std::string driven_test_page();

}  // namespace reelkeeper::test
