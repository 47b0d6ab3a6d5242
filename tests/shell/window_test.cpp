// The real window shell on a private X server: the test application walks through the bridge and
// prints one JSON line per step, which this test reads.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "xvfb_display.h"

namespace {

using Json = nlohmann::json;

struct AppRun {
    std::map<std::string, Json> steps;
    int exit_code = -1;
    std::string output;
};

AppRun run_test_app(const reelkeeper::test::XvfbDisplay& display) {
    const std::string command = "DISPLAY=" + display.name() + " timeout 120 " SHELL_WINDOW_TEST_APP " 2>/dev/null";
    AppRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        run.output += buffer;
        Json line = Json::parse(buffer, nullptr, false);
        if (line.is_object() && line.contains("step")) run.steps[line["step"].get<std::string>()] = line;
    }
    const int status = pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class ShellWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        display_ = new reelkeeper::test::XvfbDisplay();
        run_ = new AppRun(run_test_app(*display_));
    }
    static void TearDownTestSuite() {
        delete run_;
        delete display_;
    }

    const Json& step(const std::string& name) {
        static const Json missing;
        auto it = run_->steps.find(name);
        if (it == run_->steps.end()) {
            ADD_FAILURE() << "step " << name << " missing; output:\n" << run_->output;
            return missing;
        }
        return it->second;
    }

    static reelkeeper::test::XvfbDisplay* display_;
    static AppRun* run_;
};

reelkeeper::test::XvfbDisplay* ShellWindow::display_ = nullptr;
AppRun* ShellWindow::run_ = nullptr;

TEST_F(ShellWindow, MainStartsHiddenWithItsPageLoaded) {
    EXPECT_EQ(step("setup").value("main_exists", false), true);
    EXPECT_EQ(step("setup").value("main_visible", true), false);
    const Json& loaded = step("loaded");
    EXPECT_EQ(loaded.value("main_visible", true), false);
    EXPECT_EQ(loaded.value("viewable_windows", -1), 0) << "no window may show at start";
    EXPECT_EQ(loaded["detail"].value("origin", ""), "reelkeeper://localhost/index.html");
}

TEST_F(ShellWindow, PageCallsAreAnsweredWithValuesOrErrorTexts) {
    EXPECT_EQ(step("greet")["detail"], "Hello, Ana!");
    EXPECT_EQ(step("unknown")["detail"], (Json{{"rejected", "Command Greet not found"}, {"type", "string"}}));
    EXPECT_EQ(step("not_allowed")["detail"]["rejected"], "Command plugin:fs|read_dir not allowed by ACL");
    EXPECT_EQ(step("bytes")["detail"], (Json{{"count", 4}, {"last", 250}}));
}

TEST_F(ShellWindow, PageFilesAreServedUnderTheLocalOriginWithoutAPolicy) {
    const Json& served = step("served")["detail"];
    EXPECT_EQ(served["root"], (Json{{"status", 200}, {"type", "text/html"}, {"policy", nullptr}, {"startPage", true}}));
    EXPECT_EQ(served["script"]["type"], "text/javascript");
    EXPECT_EQ(served["script"]["policy"], nullptr);
    EXPECT_EQ(served["missing"]["status"], 404);
}

TEST_F(ShellWindow, AnswersFromAWorkerThreadReachThePage) {
    EXPECT_EQ(step("async")["detail"], "über");
    EXPECT_EQ(step("async_error")["detail"]["rejected"], "Fehler vom Arbeiter");
}

TEST_F(ShellWindow, EventsEmittedOnAWorkerReachTheSubscribedPage) {
    EXPECT_EQ(step("listening")["detail"], "function");
    EXPECT_EQ(step("event")["detail"], (Json{{"event", "ping"}, {"payload", {{"n", 1}, {"text", "Grüße"}}}}));
}

TEST_F(ShellWindow, ChannelMessagesFromTwoThreadsReachThePageInTheirOrder) {
    EXPECT_EQ(step("channel")["detail"], (Json{{"count", 100}, {"workerInOrder", true}}));
}

TEST_F(ShellWindow, ShownWindowHasItsLogicalContentSize) {
    EXPECT_EQ(step("shown")["detail"], (Json{{"viewable_windows", 1}, {"geometry", "1000x700"}}));
}

TEST_F(ShellWindow, ExitEndsTheProcessWithItsCode) {
    step("done");
    EXPECT_EQ(run_->exit_code, 23);
}

}  // namespace
