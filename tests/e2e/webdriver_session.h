#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "xvfb_display.h"

namespace reelkeeper::test {

struct WebdriverRun {
    int status = -1;
    nlohmann::json report;  // what webdriver_client.mjs saw; not an object when it wrote nothing
};

// One session of the real program under WebKitWebDriver on the display, running the calls
// ({"cmd", "payload"} or {"script"}) through the page's own bridge in order.
inline WebdriverRun run_webdriver_session(const XvfbDisplay& display, const nlohmann::json& calls) {
    const auto dir = std::filesystem::temp_directory_path() / ("reelkeeper-e2e-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "calls.json") << calls.dump();
    const auto report_file = dir / "report.json";
    const std::string command = std::string("WEBKIT_WEBDRIVER=") + REELKEEPER_WEBKIT_WEBDRIVER + " " + REELKEEPER_NODE +
                                " " + REELKEEPER_WEBDRIVER_CLIENT + " " + REELKEEPER_PROGRAM + " " +
                                (dir / "calls.json").string() + " " + report_file.string();
    WebdriverRun run;
    run.status = display.run(command);
    std::ifstream in(report_file);
    run.report = in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json();
    std::filesystem::remove_all(dir);
    return run;
}

}  // namespace reelkeeper::test
