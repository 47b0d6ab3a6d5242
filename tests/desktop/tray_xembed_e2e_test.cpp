/*
 * Runs the program beside an XEmbed tray host with no StatusNotifierWatcher on the bus, and drives
 * the embedded icon with real pointer and key input through xdotool. SetUp starts the host before
 * the program and waits up to 15 s for the icon to be embedded. The helpers find the icon's
 * geometry, spot a popup by comparing the sets of visible top-level windows before and after a
 * right click, choose menu entries with arrow keys, and close the main window through
 * x_test_client. Every effect arrives asynchronously, so results are polled with eventually.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "program_session.h"

namespace reelkeeper::test {
namespace {

using namespace std::chrono_literals;

// A failing ASSERT here leaves only this helper, not the calling test, which carries on after the
// failure is recorded.
void xdotool(const std::string& arguments) { ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments; }

// The program in an XEmbed tray (trayer), with no StatusNotifierWatcher on the bus.
class XembedTray : public ::testing::Test {
protected:
    void SetUp() override {
        // The host comes first so the program finds a tray to embed into.
        trayer_ = session_.start_tray_host();
        session_.start_program();
        ASSERT_TRUE(eventually(15000, [&] { return tray_icon().has_value(); })) << "no tray icon was embedded";
    }

    std::optional<XWindowGeometry> tray_icon() const { return session_.tray_icon(); }

    void point_at_icon() {
        const auto icon = tray_icon();
        ASSERT_TRUE(icon);
        // Aims at the icon's centre, e.g. an icon at x 100 and 24 wide gets x 112.
        xdotool("mousemove " + std::to_string(icon->x + icon->width / 2) + " " +
                std::to_string(icon->y + icon->height / 2));
    }

    // A set, for the contains lookups when comparing snapshots.
    std::set<unsigned long> top_windows() const {
        const auto ids = visible_top_windows();
        return {ids.begin(), ids.end()};
    }

    // Opens the tray menu with a right click and answers the popup that appeared.
    void open_menu() {
        // Any top-level window absent from this snapshot after the click counts as the menu.
        const auto before = top_windows();
        point_at_icon();
        xdotool("click 3");
        ASSERT_TRUE(eventually(5000, [&] {
            return std::ranges::any_of(top_windows(), [&](unsigned long id) { return !before.contains(id); });
        })) << "a right click opened no menu";
    }

    // Menu entries chosen from the keyboard, in the order they stand from the top.
    void choose_entry(int position) {
        // Position 1 presses Down once before Return, position 2 twice.
        for (int i = 0; i < position; ++i) xdotool("key Down");
        xdotool("key Return");
    }

    void close_main_window() {
        const auto main = session_.main_window();
        ASSERT_TRUE(main);
        // x_test_client sends WM_DELETE_WINDOW, the same request a window manager's close button
        // makes.
        ASSERT_EQ(std::system((std::string(REELKEEPER_X_TEST_CLIENT) + " close " + std::to_string(main->id)).c_str()),
                  0);
    }

    ProgramSession session_;
    std::unique_ptr<ChildProcess> trayer_;
};

TEST_F(XembedTray, StartsWithOnlyTheIconAndShowsAndFocusesTheWindowOnTheReleaseOfALeftClick) {
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(session_.main_window()) << "window main was visible at start";

    point_at_icon();
    xdotool("mousedown 1");
    // Long enough that a show triggered by the press alone would have appeared.
    std::this_thread::sleep_for(700ms);
    EXPECT_FALSE(session_.main_window()) << "pressing the left button alone showed the window";
    const auto before = top_windows();

    xdotool("mouseup 1");
    ASSERT_TRUE(eventually(5000, [&] { return session_.main_window().has_value(); }));
    EXPECT_TRUE(eventually(3000, [&] { return focused_window() == session_.main_window()->id; }));
    // Only windows seen before the release, plus the main window, may be visible afterwards.
    const auto after = top_windows();
    EXPECT_TRUE(std::ranges::all_of(after, [&](unsigned long id) {
        return before.contains(id) || id == session_.main_window()->id;
    })) << "a left click opened something besides the window (the menu?)";
}

TEST_F(XembedTray, RightClickMenuOpensAboveQuitAndClosingOnlyHides) {
    open_menu();
    choose_entry(1);
    ASSERT_TRUE(eventually(5000, [&] { return session_.main_window().has_value(); })) << "\"Öffnen\" is not first";

    close_main_window();
    ASSERT_TRUE(eventually(5000, [&] { return !session_.main_window().has_value(); })) << "closing did not hide";
    // Leaves room for a delayed exit to happen before the running check.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(session_.program().running()) << "closing the window ended the program";
    EXPECT_TRUE(tray_icon()) << "the tray icon went away";

    open_menu();
    choose_entry(2);
    EXPECT_EQ(session_.program().wait_exit(10s), 0) << "\"Beenden\" is not second or did not exit with 0";
}

}  // namespace
}  // namespace reelkeeper::test
