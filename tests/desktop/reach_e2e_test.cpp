// The program stays within the user's reach whatever the desktop hosts, and starts once per
// session.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "program_session.h"
#include "video_probe.h"

namespace reelkeeper::test {
namespace {

using namespace std::chrono_literals;

// The watcher prints one line for each item that registers. This waits up to 20 s for the first
// line and returns the bus name that follows "registered ", or nothing on timeout or another line.
std::optional<std::string> registered_item(ChildProcess& watcher) {
    const auto line = watcher.read_line(20s);
    if (!line || !line->starts_with("registered ")) return std::nullopt;
    return line->substr(std::string("registered ").size());
}

// stderr is merged into the output, so a failed gdbus call shows its error text in the comparison
// instead of an empty string.
std::string item_property(const std::string& item, const std::string& name) {
    return command_output("gdbus call --session --dest " + item +
                          " --object-path /StatusNotifierItem --method org.freedesktop.DBus.Properties.Get "
                          "org.kde.StatusNotifierItem " +
                          name + " 2>&1");
}

TEST(ProgramReach, WithoutATrayHostTheWindowShowsAndClosingMinimisesItUntilATrayStarts) {
    ProgramSession session;
    session.start_program();
    // main_window only counts a visible window of the program's name at least 900 wide, so a tray
    // icon of the same name does not satisfy this.
    ASSERT_TRUE(eventually(30000, [&] { return session.main_window().has_value(); }))
        << "with no tray host the window stayed hidden";

    const unsigned long window = session.main_window()->id;
    // The helper prints "watching" once it follows the window, so the close request below cannot
    // come before it listens.
    ChildProcess iconify_watch({REELKEEPER_X_TEST_CLIENT, "watch-iconify", std::to_string(window)});
    ASSERT_EQ(iconify_watch.read_line(10s), "watching");
    ASSERT_TRUE(ask_to_close(window));
    // With no tray to restore from, closing must minimise the window instead of hiding it.
    EXPECT_EQ(iconify_watch.read_line(10s), "iconify") << "closing did not minimise the window";
    // Minimised, the window still counts as visible here; hiding it would leave no way back.
    EXPECT_TRUE(session.main_window()) << "closing hid the window with nothing to bring it back";

    const auto trayer = session.start_tray_host();
    // The tray starts after the program, so the program must notice a new tray host and dock its
    // icon then.
    ASSERT_TRUE(eventually(15000, [&] { return session.tray_icon().has_value(); }))
        << "a tray started later did not get the icon";
    // The same close request now has a tray to come back through, so the window must disappear.
    ASSERT_TRUE(ask_to_close(window));
    EXPECT_TRUE(eventually(10000, [&] { return !session.main_window().has_value(); }))
        << "with the tray there, closing must hide the window";
    EXPECT_TRUE(session.program().running());
}

TEST(ProgramReach, AWatcherThatStartsLaterGetsTheItemUnderAnIdThatNamesTheProgram) {
    ProgramSession session;
    session.start_program();
    ASSERT_TRUE(eventually(30000, [&] { return session.main_window().has_value(); }));

    // The watcher is started only after the main window shows, so the program has to register with
    // a watcher that appears late.
    const auto watcher = ProgramSession::start_watcher();
    ASSERT_TRUE(watcher);
    const auto item = registered_item(*watcher);
    ASSERT_TRUE(item) << "the item did not register with a watcher that came after the program";
    // Panels keep an item's place by its Id, so it holds nothing that changes between starts.
    EXPECT_EQ(item_property(*item, "Id"), "(<'com.marrowfin.reelkeeper'>,)\n");
}

TEST(ProgramReach, ASecondStartEndsWithZeroAndShowsTheRunningProgramsWindow) {
    ProgramSession session;
    const auto trayer = session.start_tray_host();
    session.start_program();
    // With a tray host present from the start, the program goes to the tray and the main window
    // stays hidden, as the next line checks.
    ASSERT_TRUE(eventually(30000, [&] { return session.tray_icon().has_value(); }));
    ASSERT_FALSE(session.main_window());

    const auto second = session.start_another_program();
    // The second start must hand over to the running program and end with code 0 within 60 s.
    EXPECT_EQ(second->wait_exit(60s), 0) << "the second start did not end with 0";
    ASSERT_TRUE(eventually(15000, [&] { return session.main_window().has_value(); }))
        << "the running program's window did not show";
    // The running program's window must both show and take the focus.
    EXPECT_TRUE(eventually(10000, [&] { return focused_window() == session.main_window()->id; }));
    EXPECT_TRUE(session.program().running());
    // Counts the program's windows no wider than 48, the tray icon size; exactly one means the
    // second start left no icon behind.
    int icons = 0;
    for (unsigned long id : visible_windows_named(std::string("^") + PRODUCT_NAME + "$"))
        if (const auto geometry = window_geometry(id); geometry && geometry->width <= 48) ++icons;
    EXPECT_EQ(icons, 1) << "a second program put up an icon of its own";
}

// Standard error of a whole run: start, showing the window from the icon, and a clean end.
class QuietStart : public ::testing::Test {
protected:
    // SIGTERM must end the program with code 0, and no start in the session may have written
    // anything to standard error.
    void end_and_expect_silence() {
        session_.program().signal(SIGTERM);
        ASSERT_EQ(session_.program().wait_exit(30s), 0);
        EXPECT_EQ(session_.error_output(), "");
    }

    ProgramSession session_;
};

TEST_F(QuietStart, InAnXembedTray) {
    const auto trayer = session_.start_tray_host();
    session_.start_program();
    ASSERT_TRUE(eventually(30000, [&] { return session_.tray_icon().has_value(); }));
    const auto icon = *session_.tray_icon();
    // Clicks the middle of the icon; a 48 wide icon at x 0 gives 0 + 24 = 24.
    ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(icon.x + icon.width / 2) + " " +
                           std::to_string(icon.y + icon.height / 2) + " click 1")
                              .c_str()),
              0);
    ASSERT_TRUE(eventually(15000, [&] { return session_.main_window().has_value(); }));
    end_and_expect_silence();
}

// Same check as above, with the window brought up through the item's Activate method instead of a
// click.
TEST_F(QuietStart, WithAStatusNotifierWatcher) {
    const auto watcher = ProgramSession::start_watcher();
    ASSERT_TRUE(watcher);
    session_.start_program();
    const auto item = registered_item(*watcher);
    ASSERT_TRUE(item);
    // Activate is given coordinates 0 0, and its output is not checked; the window appearing is
    // the test.
    command_output("gdbus call --session --dest " + *item +
                   " --object-path /StatusNotifierItem --method org.kde.StatusNotifierItem.Activate 0 0");
    ASSERT_TRUE(eventually(15000, [&] { return session_.main_window().has_value(); }));
    end_and_expect_silence();
}

}  // namespace
}  // namespace reelkeeper::test
