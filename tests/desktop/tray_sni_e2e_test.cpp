/*
 * Checks end to end that the program, started on a session bus where a StatusNotifierWatcher
 * helper runs, registers a tray item, then reads and drives that item with gdbus. The fixture
 * starts the watcher, waits for its "ready" line, starts the program and takes the item's bus name
 * from the watcher's "registered" line; every later call goes to that name. Properties and the
 * menu layout are judged from gdbus's text output.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "program_session.h"
#include "video_probe.h"

namespace reelkeeper::test {
namespace {

using namespace std::chrono_literals;

// Arguments are pasted unquoted, so callers quote inside them; stderr is merged so a failed call's
// message ends up in the returned text and thus in the assertion output.
std::string gdbus_call(const std::string& destination, const std::string& path, const std::string& method,
                       const std::string& arguments = "") {
    return command_output("gdbus call --session --dest " + destination + " --object-path " + path + " --method " +
                          method + " " + arguments + " 2>&1");
}

// The program on a desktop whose panel runs a StatusNotifierWatcher.
class StatusNotifierTray : public ::testing::Test {
protected:
    void SetUp() override {
        watcher_ = std::make_unique<ChildProcess>(std::vector<std::string>{REELKEEPER_BUS_SERVICES, "watcher"});
        // The watcher must be ready before the program starts, or the registration would go
        // unseen.
        ASSERT_EQ(watcher_->read_line(10s), "ready");
        session_.start_program();
        const auto line = watcher_->read_line(20s);
        ASSERT_TRUE(line && line->starts_with("registered ")) << "the item did not register";
        // Everything after the "registered " prefix is the bus name used as gdbus destination.
        item_ = line->substr(std::string("registered ").size());
    }

    std::string property(const std::string& name) {
        return gdbus_call(item_, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                          "org.kde.StatusNotifierItem " + name);
    }

    ProgramSession session_;
    std::unique_ptr<ChildProcess> watcher_;
    std::string item_;
};

TEST_F(StatusNotifierTray, RegistersAnItemWhoseActivateShowsTheWindowAndWhoseQuitEntryExitsWithZero) {
    EXPECT_NE(property("ToolTip").find("MarrowFin Reelkeeper"), std::string::npos) << property("ToolTip");
    EXPECT_NE(property("ItemIsMenu").find("false"), std::string::npos);
    // "[(" opens a non-empty array of pixmap structs in gdbus's output.
    EXPECT_NE(property("IconPixmap").find("[("), std::string::npos) << "the item has no picture";
    const std::string menu_path = property("Menu");
    ASSERT_NE(menu_path.find("/MenuBar"), std::string::npos) << menu_path;
    // Gives a window shown late at start time to appear before the check.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(session_.main_window()) << "window main was visible at start";

    gdbus_call(item_, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0 0");
    ASSERT_TRUE(eventually(5000, [&] { return session_.main_window().has_value(); })) << "Activate showed nothing";

    // Parent 0, depth -1 and an empty property list ask for the whole menu tree with all
    // properties.
    const std::string layout = gdbus_call(item_, "/MenuBar", "com.canonical.dbusmenu.GetLayout", "0 ' -1' '[]'");
    std::smatch open, quit;
    // Captures the numeric id of the entry with this label; [^}]* keeps the match inside one
    // entry's property dictionary.
    ASSERT_TRUE(std::regex_search(layout, open, std::regex(R"(\((\d+), \{[^}]*'label': <'Öffnen'>)"))) << layout;
    ASSERT_TRUE(std::regex_search(layout, quit, std::regex(R"(\((\d+), \{[^}]*'label': <'Beenden'>)"))) << layout;
    // The match positions give the order of the entries in the layout.
    EXPECT_LT(open.position(0), quit.position(0)) << "\"Öffnen\" must stand above \"Beenden\"";

    // Sends a "clicked" event to the quit entry's id, with an empty integer payload and timestamp
    // 0.
    gdbus_call(item_, "/MenuBar", "com.canonical.dbusmenu.Event", quit[1].str() + " clicked '<0>' 0");
    EXPECT_EQ(session_.program().wait_exit(10s), 0);
}

}  // namespace
}  // namespace reelkeeper::test
