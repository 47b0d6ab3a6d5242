/*
 * Exercises the global shortcut plugin on one Xvfb server that the whole suite shares, pressing
 * keys with xdotool and checking what reaches the page. Each test gets a fresh FakeApp and plugin
 * and sends commands through call. messages_after returns every page callback recorded so far, so
 * the counts it waits for add up across a test. TearDown drops every grab and puts back the two
 * keycodes that the mapping test swaps, because the display lives on after each test.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "fake_app.h"
#include "plugin_call.h"
#include "shell/plugins.h"
#include "shell/shortcut.h"
#include "xvfb_display.h"

namespace reelkeeper::test {
namespace {

using namespace std::chrono_literals;

// The plugin on a private X server; its key events are read by the GLib loop this test turns.
class GlobalShortcut : public ::testing::Test {
protected:
    // One X server serves every test in the suite, so anything a test changes on it must be undone
    // in TearDown.
    static void SetUpTestSuite() { display_ = std::make_unique<XvfbDisplay>(640, 480); }
    static void TearDownTestSuite() { display_.reset(); }
    void TearDown() override {
        // This runs before the plugin is reset because call needs plugin_, and it frees the grabs
        // so later tests and outside clients can take the keys.
        call("unregister_all");
        plugin_.reset();
        // FollowsTheKeyAcrossAKeyboardMappingChange swaps these two keycodes. Restoring x on 53
        // and c on 54 gives the next test the usual layout.
        display_->run("xmodmap -e 'keycode 53 = x X' -e 'keycode 54 = c C'");
    }

    // Args defaults to an empty object, so a command sent with no args still carries a JSON map.
    CallAnswer call(const std::string& command, shell::Json args = shell::Json::object()) {
        return call_plugin(*plugin_, app_, command, std::move(args));
    }

    // Turns the main loop until the channel messages have come, or a second has passed.
    std::vector<shell::Json> messages_after(std::size_t count) {
        // The wait is capped at one second, so a test that expects no new message pays the whole
        // second and then checks the count.
        const auto end = std::chrono::steady_clock::now() + 1s;
        while (app_->page_callbacks().size() < count && std::chrono::steady_clock::now() < end)
            g_main_context_iteration(nullptr, FALSE) || (g_usleep(5000), true);
        for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);  // and nothing more
        std::vector<shell::Json> messages;
        // Each callback's id is the channel the handler was registered with, so it is copied into
        // the message to let tests compare the channel along with the payload.
        for (const auto& callback : app_->page_callbacks()) {
            shell::Json message = callback.argument["message"];
            message["channel"] = callback.callback_id;
            messages.push_back(message);
        }
        return messages;
    }

    // xdotool sends each space-separated chord as a press followed by a release, which is why one
    // press yields a Pressed and a Released message.
    void press(const std::string& keys) { ASSERT_EQ(display_->run("xdotool key " + keys), 0); }

    // The id comes from the parser instead of a written-out value, so the expectation follows
    // however the parser builds ids, and it is the same for "alt+c" and "Alt+C".
    static shell::Json event(std::uint64_t channel, const char* state) {
        const auto id = shell::parse_shortcut("Alt+C")->id();
        return {{"shortcut", "Alt+C"}, {"id", id}, {"state", state}, {"channel", channel}};
    }

    // Being inline static, it is built once in SetUpTestSuite and shared, while app_ and plugin_
    // below are created again for each test.
    static inline std::unique_ptr<XvfbDisplay> display_;
    std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
    std::unique_ptr<shell::Plugin> plugin_ = shell::plugins::make_global_shortcut();
};

TEST_F(GlobalShortcut, PressAndReleaseReachTheChannelAlsoWithTheLocksOn) {
    // The handler number is the channel; the event(7, ...) values below expect it back in every
    // message.
    ASSERT_TRUE(call("register", {{"shortcuts", {"Alt+C"}}, {"handler", 7u}}).ok());
    // Registered as "Alt+C" but queried as "alt+c", so the lookup must ignore case.
    EXPECT_EQ(call("is_registered", {{"shortcut", "alt+c"}}).value, true);
    press("alt+c");
    EXPECT_EQ(messages_after(2), (std::vector<shell::Json>{event(7, "Pressed"), event(7, "Released")}));

    press("Num_Lock");
    press("alt+c");
    press("Caps_Lock");
    press("alt+c");
    press("Num_Lock Caps_Lock");
    // The count is cumulative: 2 from before, plus 2 with Num Lock on, plus 2 with both locks on,
    // makes 6.
    EXPECT_EQ(messages_after(6).size(), 6u) << "a lock key on kept the shortcut from arriving";

    press("ctrl+c");
    press("c");
    // Waiting for 7 lets any stray event arrive within the second; the count must stay at 6.
    EXPECT_EQ(messages_after(7).size(), 6u) << "other keys must not arrive";
}

TEST_F(GlobalShortcut, RegisteringAgainKeepsOneGrabAndOnlyTheNewestChannel) {
    // Start from no registrations so that only the two registrations below can produce messages.
    ASSERT_TRUE(call("unregister_all").ok());
    ASSERT_TRUE(call("register", {{"shortcuts", {"Alt+C"}}, {"handler", 1u}}).ok());
    ASSERT_TRUE(call("register", {{"shortcuts", {"alt+c"}}, {"handler", 2u}}).ok());
    press("alt+c");
    // Asking for 3 gives a leftover grab or the old channel 1 the time to add an extra message,
    // which the exact count of 2 would then catch.
    const auto messages = messages_after(3);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["channel"], 2);
    // The message carries the text of the newest registration, "alt+c", not the first one's
    // "Alt+C".
    EXPECT_EQ(messages[0]["shortcut"], "alt+c");

    // After unregistering, nothing of the grab is left: another client may take the key.
    ASSERT_TRUE(call("unregister", {{"shortcuts", {"Alt+C"}}}).ok());
    EXPECT_EQ(call("is_registered", {{"shortcut", "Alt+C"}}).value, false);
    // Another client grabs c with Alt, as in the next test; it can only answer "held" if the
    // plugin's grab is gone.
    ChildProcess other({REELKEEPER_X_TEST_CLIENT, "hold-key", "c", "8"});
    EXPECT_EQ(other.read_line(5s), "held");
}

TEST_F(GlobalShortcut, AKeyHeldByAnotherProgramIsAClearErrorAndLeavesNothingRegistered) {
    ChildProcess other({REELKEEPER_X_TEST_CLIENT, "hold-key", "c", "8"});  // Mod1: Alt
    ASSERT_EQ(other.read_line(5s), "held");
    // Another program already holds the key, so the X grab fails and the plugin must report it
    // rather than keep a half-made registration.
    const auto refused = call("register", {{"shortcuts", {"Alt+C"}}, {"handler", 3u}});
    EXPECT_EQ(refused.error,
              "cannot register the shortcut \"Alt+C\": the shortcut is already taken by another program");
    EXPECT_EQ(call("is_registered", {{"shortcut", "Alt+C"}}).value, false);
}

TEST_F(GlobalShortcut, RefusesEmptyAndUnreadableTexts) {
    EXPECT_EQ(call("register", {{"shortcuts", {""}}, {"handler", 1u}}).error, "the shortcut is empty");
    EXPECT_EQ(call("register", {{"shortcuts", {"Alt+Nope"}}, {"handler", 1u}}).error,
              "invalid shortcut \"Alt+Nope\": unknown key \"Nope\"");
    // Without a handler there is no channel to deliver events to, so the command is refused before
    // any parsing or grabbing.
    EXPECT_EQ(call("register", {{"shortcuts", {"Alt+C"}}}).error,
              "invalid args `handler` for command `register`: expected a channel");
    // Shortcuts given as one string rather than a list fails the type check.
    EXPECT_EQ(call("register", {{"shortcuts", "Alt+C"}, {"handler", 1u}}).error,
              "invalid args `shortcuts` for command `register`: invalid type, expected a sequence of strings");
}

// What the page reads for each refusal, Alt+C being held by another program.
TEST_F(GlobalShortcut, FailureTextsThePageReceives) {
    // Alt+C stays held by another client for the whole table, so the third case meets the
    // taken-key refusal instead of succeeding.
    ChildProcess other({REELKEEPER_X_TEST_CLIENT, "hold-key", "c", "8"});
    ASSERT_EQ(other.read_line(5s), "held");
    const struct {
        const char* command;
        shell::Json args;
        std::string text;
    } cases[] = {
        {"register", {{"shortcuts", {" "}}, {"handler", 1u}}, "the shortcut is empty"},
        {"register",
         {{"shortcuts", {"Alt+"}}, {"handler", 1u}},
         "invalid shortcut \"Alt+\": a part between the \"+\" signs is empty"},
        {"register",
         {{"shortcuts", {"Alt+C"}}, {"handler", 1u}},
         "cannot register the shortcut \"Alt+C\": the shortcut is already taken by another program"},
        {"register",
         {{"shortcuts", {"Alt+X"}}, {"handler", "x"}},
         "invalid args `handler` for command `register`: expected a channel"},
        {"register",
         {{"handler", 1u}},
         "invalid args `shortcuts` for command `register`: command register missing required key shortcuts"},
        {"unregister",
         {{"shortcuts", {"Ctrl+Shift"}}},
         "invalid shortcut \"Ctrl+Shift\": it ends with the modifier \"Shift\", not a key"},
        {"unregister",
         {{"shortcuts", {1}}},
         "invalid args `shortcuts` for command `unregister`: invalid type, expected a sequence of strings"},
        {"is_registered", shell::Json::object(),
         "invalid args `shortcut` for command `is_registered`: command is_registered missing required key shortcut"},
        {"is_registered",
         {{"shortcut", "C+Alt"}},
         "invalid shortcut \"C+Alt\": \"C\" is not a modifier; only the last part is the key"},
    };
    // The command and the JSON args are printed with each failure so the case that broke can be
    // found.
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args).error, c.text) << c.command << " " << c.args.dump();

    // Without an X server to grab on.
    const std::string display = std::getenv("DISPLAY");
    // The test expects no X server to answer at this display name, so only a plugin created now
    // would fail to connect.
    setenv("DISPLAY", ":4242", 1);
    // A separate plugin is made while DISPLAY points nowhere; the fixture's plugin_ was made
    // before and stays on Xvfb.
    auto unconnected = shell::plugins::make_global_shortcut();
    EXPECT_EQ(call_plugin(*unconnected, app_, "register", {{"shortcuts", {"Alt+X"}}, {"handler", 1u}}).error,
              "cannot register the shortcut \"Alt+X\": cannot connect to the X server for global shortcuts");
    // Restores the display for TearDown and for later tests, which run in the same process.
    setenv("DISPLAY", display.c_str(), 1);
}

TEST_F(GlobalShortcut, AnOrdinaryKeyAloneIsRefusedAndNotGrabbed) {
    const auto refused = call("register", {{"shortcuts", {"x"}}, {"handler", 1u}});
    // error is an optional, so this first checks that the register was refused at all before the
    // text is read.
    ASSERT_TRUE(refused.error);
    // Only the start is compared; the full text is checked in the parser tests.
    EXPECT_TRUE(refused.error->starts_with("invalid shortcut \"x\": \"x\" needs Ctrl, Alt or Super")) << *refused.error;
    // is_registered parses its argument first, so an unparsable shortcut gives the same error
    // instead of false.
    EXPECT_EQ(call("is_registered", {{"shortcut", "x"}}).error, refused.error);
    // Nothing of a grab is left: another client still gets the lone key.
    ChildProcess other({REELKEEPER_X_TEST_CLIENT, "hold-key", "x", "0"});
    EXPECT_EQ(other.read_line(5s), "held");

    // F9 and Print work without a modifier, and Alt+C has one, so all three pass the rule that
    // refused "x".
    for (const char* text : {"Alt+C", "F9", "Print"}) {
        EXPECT_TRUE(call("register", {{"shortcuts", {text}}, {"handler", 2u}}).ok()) << text;
        EXPECT_EQ(call("is_registered", {{"shortcut", text}}).value, true) << text;
    }
}

TEST_F(GlobalShortcut, FollowsTheKeyAcrossAKeyboardMappingChange) {
    ASSERT_TRUE(call("register", {{"shortcuts", {"Alt+C"}}, {"handler", 5u}}).ok());
    // Swaps the keys of C and X: the C keysym now sits on another key.
    ASSERT_EQ(display_->run("xmodmap -e 'keycode 54 = x X' -e 'keycode 53 = c C'"), 0);
    // The result is discarded; with a count of 0 it just turns the loop, so the plugin handles the
    // mapping change before the press below.
    messages_after(0);
    press("alt+c");
    // Even though C now lives on a different keycode, alt+c still reaches channel 5, so the grab
    // followed the keysym.
    EXPECT_EQ(messages_after(2), (std::vector<shell::Json>{event(5, "Pressed"), event(5, "Released")}));
    press("alt+x");
    // xdotool types x on the keycode that used to carry C; the count staying at 2 shows the grab
    // left that keycode.
    EXPECT_EQ(messages_after(3).size(), 2u) << "the key that used to be C still triggers";
}

}  // namespace
}  // namespace reelkeeper::test
