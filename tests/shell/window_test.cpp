// The real window shell on a private X server: the test application walks through the bridge and
// prints one JSON line per step, which this test reads.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_http_server.h"
#include "window_test_page.h"
#include "xvfb_display.h"

namespace {

using Json = nlohmann::json;

// Output of one run of the test application. Each JSON line carrying a step is kept keyed by step
// name, where a repeated name keeps its last line, and also in arrival order. It also holds the
// exit code and all raw output for failure messages.
struct AppRun {
    std::map<std::string, Json> steps;
    std::vector<Json> output_lines;
    int exit_code = -1;
    std::string output;
};

// Runs the test application on the given display through a shell with a 120-second timeout and
// standard error discarded. Each line is parsed without exceptions, so non-JSON lines end up only
// in output.
AppRun run_test_app(const reelkeeper::test::XvfbDisplay& display, const std::string& arguments = {}) {
    const std::string command =
        "DISPLAY=" + display.name() + " timeout 120 " SHELL_WINDOW_TEST_APP " " + arguments + " 2>/dev/null";
    AppRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        run.output += buffer;
        Json line = Json::parse(buffer, nullptr, false);
        if (line.is_object() && line.contains("step")) {
            run.steps[line["step"].get<std::string>()] = line;
            run.output_lines.push_back(line);
        }
    }
    const int status = pclose(pipe);
    // A run ended by a signal rather than by exit gets -1.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Returns the line of the named step; if the step is missing, records a non-fatal failure with the
// full output and returns a static null JSON, so the returned reference stays valid.
const Json& step_of(const AppRun& run, const std::string& name) {
    static const Json missing;
    auto it = run.steps.find(name);
    if (it == run.steps.end()) {
        ADD_FAILURE() << "step " << name << " missing; output:\n" << run.output;
        return missing;
    }
    return it->second;
}

class ShellWindow : public ::testing::Test {
protected:
    // One application run on one private display serves every test in the suite; each test only
    // reads its steps.
    static void SetUpTestSuite() {
        display_ = new reelkeeper::test::XvfbDisplay();
        run_ = new AppRun(run_test_app(*display_));
    }
    static void TearDownTestSuite() {
        delete run_;
        delete display_;
    }

    const Json& step(const std::string& name) { return step_of(*run_, name); }

    static reelkeeper::test::XvfbDisplay* display_;
    static AppRun* run_;
};

reelkeeper::test::XvfbDisplay* ShellWindow::display_ = nullptr;
AppRun* ShellWindow::run_ = nullptr;

TEST_F(ShellWindow, MainStartsHiddenWithItsPageLoaded) {
    // Each value fallback is the opposite of the expected value, so a missing key fails the check.
    EXPECT_EQ(step("setup").value("main_exists", false), true);
    EXPECT_EQ(step("setup").value("main_visible", true), false);
    const Json& loaded = step("loaded");
    EXPECT_EQ(loaded.value("main_visible", true), false);
    // viewable_windows is the application's own count of visible X windows, taken when the page
    // reported loaded.
    EXPECT_EQ(loaded.value("viewable_windows", -1), 0) << "no window may show at start";
    EXPECT_EQ(loaded["detail"].value("origin", ""), "reelkeeper://localhost/index.html");
}

TEST_F(ShellWindow, PageCallsAreAnsweredWithValuesOrErrorTexts) {
    EXPECT_EQ(step("greet")["detail"], "Hello, Ana!");
    // An unknown command is rejected with a string naming the command exactly as the page wrote
    // it.
    EXPECT_EQ(step("unknown")["detail"], (Json{{"rejected", "Command Greet not found"}, {"type", "string"}}));

    // The page sends four bytes ending in 250, which must arrive as bytes rather than JSON.
    EXPECT_EQ(step("bytes")["detail"], (Json{{"count", 4}, {"last", 250}}));
}

TEST_F(ShellWindow, CommandsOutsideTheTableAreRefusedBeforeTheirPluginRuns) {
    const Json& refused = step("not_allowed")["detail"];
    EXPECT_EQ(refused["copy"],
              (Json{{"rejected", "Command plugin:fs|copy_file not allowed by ACL"}, {"type", "string"}}));
    EXPECT_EQ(refused["open"],
              (Json{{"rejected", "Command plugin:shell|open not allowed by ACL"}, {"type", "string"}}));
    // Scans the full line list because the steps map keeps only the last line for each name.
    std::vector<std::string> ran;
    for (const auto& line : run_->output_lines)
        if (line.value("step", "") == "plugin_ran") ran.push_back(line.value("command", ""));
    EXPECT_EQ(ran, std::vector<std::string>{"plugin:fs|read_dir"}) << "only the granted call reaches its plugin";
}

TEST_F(ShellWindow, AGrantedCallReachesItsPluginWithTheFileSystemScope) {
    const Json& granted = step("granted")["detail"];
    EXPECT_EQ(granted["command"], "read_dir");
    // Only one allow entry is required, so other allow entries may be present.
    EXPECT_NE(std::ranges::find(granted["allow"], Json{{"path", "$VIDEO/**"}}), granted["allow"].end())
        << granted.dump();
    EXPECT_EQ(granted["deny"],
              (Json::array({{{"path", "$APPLOCALDATA/EBWebView/**"}}, {{"path", "$APPDATA/picked-folders.json"}}})));
}

TEST_F(ShellWindow, PageFilesAreServedUnderTheLocalOriginWithoutAPolicy) {
    const Json& served = step("served")["detail"];
    // Fetching the root must return the start page itself as HTML, with no Content-Security-Policy
    // header.
    EXPECT_EQ(served["root"], (Json{{"status", 200}, {"type", "text/html"}, {"policy", nullptr}, {"startPage", true}}));
    EXPECT_EQ(served["script"]["type"], "text/javascript");
    EXPECT_EQ(served["script"]["policy"], nullptr);
    EXPECT_EQ(served["missing"]["status"], 404);
}

TEST_F(ShellWindow, AnswersFromAWorkerThreadReachThePage) {
    // The non-ASCII text checks that answers sent from a worker keep their UTF-8 bytes.
    EXPECT_EQ(step("async")["detail"], "über");
    EXPECT_EQ(step("async_error")["detail"]["rejected"], "Fehler vom Arbeiter");
}

TEST_F(ShellWindow, EventsEmittedOnAWorkerReachTheSubscribedPage) {
    EXPECT_EQ(step("listening")["detail"], "function");
    EXPECT_EQ(step("event")["detail"], (Json{{"event", "ping"}, {"payload", {{"n", 1}, {"text", "Grüße"}}}}));
}

TEST_F(ShellWindow, ChannelMessagesFromTwoThreadsReachThePageInTheirOrder) {
    // The page collects 100 messages: fifty from the worker with even n in order, and fifty with n
    // of -1 from the handler's thread; only the worker's order is checked.
    EXPECT_EQ(step("channel")["detail"], (Json{{"count", 100}, {"workerInOrder", true}}));
}

TEST_F(ShellWindow, ShownWindowHasItsLogicalContentSize) {
    // 1000x700 is the configured width and height, and xdotool reports it as the content area's
    // geometry.
    EXPECT_EQ(step("shown")["detail"], (Json{{"viewable_windows", 1}, {"geometry", "1000x700"}}));
}

TEST_F(ShellWindow, TheWindowModuleAnswersWhatTheWindowShowsNow) {
    const Json& answers = step("window_queries")["detail"];
    EXPECT_EQ(answers["title"], "Shell Test Window");
    EXPECT_EQ(answers["innerSize"], (Json{{"width", 1000}, {"height", 700}}));
    EXPECT_EQ(answers["scaleFactor"], 1);
    EXPECT_EQ(answers["visible"], true);
    EXPECT_EQ(answers["windows"], Json::array({"main"}));
    EXPECT_EQ(answers["monitors"], 1);
    EXPECT_EQ(answers["maximize"]["rejected"],
              "Command plugin:window|internal_toggle_maximize is not available in this program");
}

TEST_F(ShellWindow, ExitEndsTheProcessWithItsCode) {
    // step is called for its failure message if the page never reached done; 23 is the code the
    // application passes to exit on that step.
    step("done");
    EXPECT_EQ(run_->exit_code, 23);
}

// Calls from anywhere but the page's own top frame: a frame of a web server on the loopback
// interface, a sandboxed inline frame, a new window, a data: page in the top frame. None of them
// may reach a command; the marker file lists who did.
class ShellOrigin : public ::testing::Test {
protected:
    // Removes any stale marker and serves the same frame page for every request on a loopback
    // port. It then runs the application in origin mode with that port and the marker path, and
    // reads the marker before deleting it.
    static void SetUpTestSuite() {
        marker_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                            ("shell_origin_marker_" + std::to_string(getpid())));
        std::filesystem::remove(*marker_);
        server_ = new reelkeeper::test::LoopbackHttpServer([](const reelkeeper::test::SeenRequest&) {
            reelkeeper::test::PlannedResponse response;
            response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
            response.body = reelkeeper::test::origin_frame_page();
            return response;
        });
        display_ = new reelkeeper::test::XvfbDisplay();
        run_ = new AppRun(
            run_test_app(*display_, "--origin " + std::to_string(server_->port()) + " " + marker_->string()));
        // A marker that was never written reads as an empty string.
        std::ifstream in(*marker_);
        std::stringstream text;
        text << in.rdbuf();
        marker_text_ = new std::string(text.str());
        std::filesystem::remove(*marker_);
    }
    static void TearDownTestSuite() {
        delete run_;
        delete display_;
        delete server_;
        delete marker_;
        delete marker_text_;
    }

    const Json& step(const std::string& name) { return step_of(*run_, name); }

    static inline std::filesystem::path* marker_ = nullptr;
    static inline reelkeeper::test::LoopbackHttpServer* server_ = nullptr;
    static inline reelkeeper::test::XvfbDisplay* display_ = nullptr;
    static inline AppRun* run_ = nullptr;
    static inline std::string* marker_text_ = nullptr;
};

TEST_F(ShellOrigin, OnlyThePagesOwnTopFrameReachesACommand) {
    // Exactly one line is expected, from the top frame's own call, which comes after every other
    // caller had its chance.
    EXPECT_EQ(*marker_text_, "top frame\n") << "the marker lists every caller that got through";
}

TEST_F(ShellOrigin, AnInnerFrameWithoutTheLoadsSecretIsRefused) {
    // The expected detail is a JSON-encoded string: the raw answer the message handler gave the
    // sandboxed frame, passed up by postMessage.
    EXPECT_EQ(step("inline")["detail"], R"({"error":"Command write_marker not allowed by ACL"})");
}

TEST_F(ShellOrigin, NoFrameOrWindowLeavesTheLocalOrigin) {
    const Json& done = step("origin_done")["detail"];
    EXPECT_EQ(done["href"], "reelkeeper://localhost/index.html") << "the data: page must not replace the page";
    for (const Json& message : done["heard"]) EXPECT_FALSE(message.contains("remote")) << message.dump();
    // An empty request list shows the loopback server never served the frame or the popup.
    EXPECT_EQ(server_->requests().size(), 0u) << "neither the frame nor the new window may load from the web server";
    // No external step means no URL was handed to the external link handler.
    EXPECT_EQ(run_->steps.count("external"), 0u) << "nothing the user did not ask for goes to the browser";
}

}  // namespace
