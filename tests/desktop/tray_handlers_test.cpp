/*
 * Drives setup_app, on_second_start and the tray icon and menu handlers against a TrayApp whose
 * main window records each call by name, so every test compares the exact sequence of window
 * actions. TrayApp keeps the spec handed to add_tray_icon, records an exit code instead of ending
 * the process, and has two switches: has_window removes the main window and hosted removes the
 * tray host. The setup tests also take the close handler that setup_app installs on the main
 * window and call it directly to act out a close request.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "capture_windows.h"
#include "fake_app.h"
#include "replay_buffer_windows.h"
#include "tray.h"

namespace reelkeeper::test {
namespace {

// Records show, hide, focus and minimize as strings in calls, always reports itself invisible, and
// keeps the close handler so a test can fire a close request by hand.
class FakeWindow final : public shell::Window {
public:
    const std::string& label() const override { return label_; }
    void show() override { calls.emplace_back("show"); }
    void hide() override { calls.emplace_back("hide"); }
    void set_focus() override { calls.emplace_back("focus"); }
    void minimize() override { calls.emplace_back("minimize"); }
    bool is_visible() const override { return false; }
    void on_close_requested(CloseRequested handler) override { close_handler = std::move(handler); }

    std::vector<std::string> calls;
    CloseRequested close_handler;

private:
    // Matches the only label TrayApp::window hands out.
    std::string label_ = "main";
};

class TrayApp final : public FakeApp {
public:
    // Both states go into the registry at construction, before any handler under test runs.
    TrayApp() {
        registry.emplace<RecordingState>();
        registry.emplace<ReplayBufferState>();
    }
    // Returns null for any other label or once has_window is false; the windowless tests use that
    // to check that handlers simply do nothing.
    shell::Window* window(std::string_view label) override { return label == "main" && has_window ? &main : nullptr; }
    void exit(int code) override { exit_code = code; }
    // Keeps the spec for inspection and answers with the same identifier FakeTrayIcon reports.
    std::expected<std::string, shell::Error> add_tray_icon(shell::TrayIconSpec spec) override {
        tray = std::move(spec);
        return std::string("1-0");
    }
    const shell::AppContext& context() const override { return context_; }
    // Read at each call, so a test can flip hosted after setup and see the close rule follow it.
    bool tray_hosted() const override { return hosted; }

    FakeWindow main;
    bool has_window = true;
    bool hosted = true;
    std::optional<int> exit_code;
    std::optional<shell::TrayIconSpec> tray;
    shell::AppContext context_;
};

// Holds a reference to its app, so the app must outlive the icon.
class FakeTrayIcon final : public shell::TrayIcon {
public:
    explicit FakeTrayIcon(shell::AppHandle& app) : app_(app) {}
    const std::string& id() const override { return id_; }
    shell::AppHandle& app() const override { return app_; }

private:
    std::string id_ = "1-0";
    shell::AppHandle& app_;
};

using Kind = shell::TrayIconEvent::Kind;
using shell::ButtonState;
using shell::MouseButton;

TEST(TrayHandlers, SetupBuildsTheIconWithItsMenuAndInstallsTheCloseRule) {
    TrayApp app;
    // 16 bytes for a 2 by 2 picture, i.e. four bytes per pixel, all 255.
    app.context_.default_window_icon = shell::Icon{std::vector<std::uint8_t>(4 * 4, 255), 2, 2};
    ASSERT_TRUE(setup_app(app));
    ASSERT_TRUE(app.tray);
    EXPECT_EQ(app.tray->tooltip, "MarrowFin Reelkeeper");
    EXPECT_FALSE(app.tray->menu_on_left_click);
    EXPECT_FALSE(app.tray->id) << "the shell's default identifier";
    EXPECT_EQ(app.tray->icon.width, 2u);
    ASSERT_EQ(app.tray->menu.size(), 2u);
    EXPECT_EQ(app.tray->menu[0].id, "open");
    EXPECT_EQ(app.tray->menu[0].text, "Öffnen");
    EXPECT_EQ(app.tray->menu[1].id, "quit");
    EXPECT_EQ(app.tray->menu[1].text, "Beenden");

    ASSERT_TRUE(app.main.close_handler);
    // The handler's true return is what marks the close as prevented.
    EXPECT_TRUE(app.main.close_handler(app.main)) << "the close must be prevented";
    EXPECT_EQ(app.main.calls, std::vector<std::string>{"hide"}) << "a hosted icon starts hidden and hides on close";
}

// Without a host the window is shown and focused at start and a close only minimises; after hosted
// becomes true the same handler hides instead, so the rule is decided per close, not once at
// setup.
TEST(TrayHandlers, WithoutATrayHostTheWindowShowsAtStartAndClosingMinimisesUntilAHostCame) {
    TrayApp app;
    app.hosted = false;
    app.context_.default_window_icon = shell::Icon{std::vector<std::uint8_t>(4 * 4, 255), 2, 2};
    ASSERT_TRUE(setup_app(app));
    EXPECT_EQ(app.main.calls, (std::vector<std::string>{"show", "focus"}));

    app.main.calls.clear();
    ASSERT_TRUE(app.main.close_handler);
    EXPECT_TRUE(app.main.close_handler(app.main));
    EXPECT_EQ(app.main.calls, std::vector<std::string>{"minimize"}) << "hidden without a host, it is out of reach";

    app.hosted = true;
    app.main.calls.clear();
    EXPECT_TRUE(app.main.close_handler(app.main));
    EXPECT_EQ(app.main.calls, std::vector<std::string>{"hide"});
}

TEST(TrayHandlers, ASecondStartShowsAndFocusesTheWindow) {
    TrayApp app;
    on_second_start(app);
    EXPECT_EQ(app.main.calls, (std::vector<std::string>{"show", "focus"}));
    TrayApp windowless;
    windowless.has_window = false;
    // Only checks that a missing window causes no failure; there is nothing to expect.
    on_second_start(windowless);
}

// The icon check comes before add_tray_icon, so a failed setup leaves no tray spec behind.
TEST(TrayHandlers, SetupWithoutTheDefaultIconFails) {
    TrayApp app;
    EXPECT_FALSE(setup_app(app));
    EXPECT_FALSE(app.tray);
}

// The texts a failed setup reports: without the icon, and on a shell that builds no tray icons.
TEST(TrayHandlers, FailureTextsOfTheSetup) {
    TrayApp without_icon;
    EXPECT_EQ(setup_app(without_icon).error(), "the application has no default window icon");
    // A plain FakeApp given a 1 by 1 icon passes the icon check and fails at the tray step with
    // the second text.
    FakeApp without_tray;
    without_tray.set_package("marrowfin-reelkeeper", shell::Icon{std::vector<std::uint8_t>(4, 200), 1, 1});
    EXPECT_EQ(setup_app(without_tray).error(), "tray icons are not available here");
}

TEST(TrayHandlers, OnlyTheReleaseOfALeftClickShowsAndFocuses) {
    const std::vector<std::pair<shell::TrayIconEvent, bool>> cases = {
        {{Kind::click, MouseButton::left, ButtonState::up}, true},
        {{Kind::click, MouseButton::left, ButtonState::down}, false},
        {{Kind::click, MouseButton::right, ButtonState::up}, false},
        {{Kind::click, MouseButton::middle, ButtonState::up}, false},
        {{Kind::double_click, MouseButton::left, ButtonState::down}, false},
        {{Kind::enter}, false},
        {{Kind::move}, false},
        {{Kind::leave}, false},
    };
    // A fresh app per case, so calls starts empty and each event is judged alone.
    for (const auto& [event, shows] : cases) {
        TrayApp app;
        FakeTrayIcon icon(app);
        on_tray_icon_event(icon, event);
        const std::vector<std::string> expected =
            shows ? std::vector<std::string>{"show", "focus"} : std::vector<std::string>{};
        EXPECT_EQ(app.main.calls, expected);
    }
    TrayApp windowless;
    windowless.has_window = false;
    FakeTrayIcon icon(windowless);
    on_tray_icon_event(icon, {Kind::click, MouseButton::left, ButtonState::up});  // nothing to show, nothing fails
}

// Menu ids match exactly: "Open" and the empty id are ignored, which keeps the call count at two
// and leaves exit_code unset until "quit".
TEST(TrayHandlers, OpenShowsAndFocusesQuitExitsWithZeroAndOthersDoNothing) {
    TrayApp app;
    on_tray_menu_event(app, {"open"});
    EXPECT_EQ(app.main.calls, (std::vector<std::string>{"show", "focus"}));
    on_tray_menu_event(app, {"Open"});
    on_tray_menu_event(app, {""});
    EXPECT_EQ(app.main.calls.size(), 2u);
    EXPECT_FALSE(app.exit_code);
    on_tray_menu_event(app, {"quit"});
    EXPECT_EQ(app.exit_code, 0) << "quitting with nothing running exits with 0";
}

}  // namespace
}  // namespace reelkeeper::test
