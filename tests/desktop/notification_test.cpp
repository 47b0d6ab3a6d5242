/*
 * Tests the notification plugin with a FakeApp: a real delivery to a fake notification server on a
 * private session bus, the permission commands answered without asking, the unsupported commands,
 * and the exact text of each refusal. ScopedVariable hides the session bus for one test and
 * restores the environment when it goes out of scope.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "child_process.h"
#include "fake_app.h"
#include "plugin_call.h"
#include "shell/plugins.h"

namespace reelkeeper::test {
namespace {

using namespace std::chrono_literals;

// An environment variable set for one scope, then as it was.
class ScopedVariable {
public:
    // The old value is saved before it is overwritten; an optional keeps "was unset" apart from
    // "was empty".
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedVariable() {
        // A variable that did not exist before is removed again rather than being left as an empty
        // string.
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }
    // Copying is forbidden so that only one destructor restores the variable.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // The name is held as a pointer and not copied, so the string passed in must outlive the
    // object.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(NotificationPlugin, NotifyReachesTheNotificationServerWithTitleAndBody) {
    DbusSession bus;
    // The fake server prints "ready" once it is on the bus, then one line for each part of a
    // notification it receives.
    ChildProcess server({REELKEEPER_BUS_SERVICES, "notifications"});
    ASSERT_EQ(server.read_line(10s), "ready");
    auto app = std::make_shared<FakeApp>();
    app->set_product_name("MarrowFin Reelkeeper");
    // The icon is 24 bytes, four for each pixel of a 3 by 2 image, all set to 200.
    app->set_package("marrowfin-reelkeeper", shell::Icon{std::vector<std::uint8_t>(3 * 2 * 4, 200), 3, 2});
    auto plugin = shell::plugins::make_notification();

    const auto shown = call_plugin(*plugin, app, "notify",
                                   {{"options", {{"title", "MarrowFin Reelkeeper"}, {"body", "Clip gespeichert!"}}}});
    EXPECT_TRUE(shown.ok()) << shown.error.value_or("");
    // Title and body arrive joined by "|", with the German body text passed through unchanged.
    EXPECT_EQ(server.read_line(5s), "notify MarrowFin Reelkeeper|Clip gespeichert!");
    EXPECT_EQ(server.read_line(5s), "icon marrowfin-reelkeeper entry marrowfin-reelkeeper image 3x2")
        << "the program's icon and desktop entry travel with it";
}

TEST(NotificationPlugin, PermissionIsGrantedAndTheOtherCommandsSayTheyAreNotSupported) {
    auto app = std::make_shared<FakeApp>();
    auto plugin = shell::plugins::make_notification();
    // No permission prompt exists here, so both the request and the state report "granted".
    EXPECT_EQ(call_plugin(*plugin, app, "request_permission").value, "granted");
    EXPECT_EQ(call_plugin(*plugin, app, "permission_state").value, "granted");
    EXPECT_EQ(call_plugin(*plugin, app, "is_permission_granted").value, true);
    // Each of these commands must fail with its own name in the message rather than quietly doing
    // nothing.
    for (const char* command : {"register_action_types", "cancel", "get_active", "create_channel", "batch"})
        EXPECT_EQ(call_plugin(*plugin, app, command).error,
                  "the notification command `" + std::string(command) + "` is not supported here");
    // options must be a JSON map; a plain string fails before anything is sent.
    const auto bad = call_plugin(*plugin, app, "notify", {{"options", "Clip"}});
    EXPECT_EQ(bad.error, "invalid args `options` for command `notify`: invalid type, expected a map");
}

// Every refusal the page can meet, with the exact text it reads; without a session bus a
// notification fails before anything is built.
TEST(NotificationPlugin, FailureTextsThePageReceives) {
    // No DbusSession is started here, unlike the first test.
    auto app = std::make_shared<FakeApp>();
    auto plugin = shell::plugins::make_notification();
    const struct {
        const char* command;
        shell::Json args;
        std::string text;
    } cases[] = {
        {"show", shell::Json::object(), "the notification command `show` is not supported here"},
        {"notify", {{"options", "Clip"}}, "invalid args `options` for command `notify`: invalid type, expected a map"},
        {"notify",
         {{"options", {{"title", 3}}}},
         "invalid args `options` for command `notify`: `title` must be a string"},
        {"notify",
         {{"options", {{"title", "Clip"}, {"body", false}}}},
         "invalid args `options` for command `notify`: `body` must be a string"},
        {"notify", {{"options", {{"title", "Clip"}}}}, "there is no session bus for notifications"},
    };
    // An empty address, together with the runtime folder below that does not exist, leaves the
    // plugin no session bus to find.
    const ScopedVariable no_address("DBUS_SESSION_BUS_ADDRESS", "");
    const ScopedVariable no_runtime_bus("XDG_RUNTIME_DIR", "/nonexistent");
    // Both variables are set for the whole loop, so the earlier cases show that argument checks
    // fail before any bus lookup, and only the last valid call reaches the missing bus.
    for (const auto& c : cases)
        EXPECT_EQ(call_plugin(*plugin, app, c.command, c.args).error, c.text) << c.command << " " << c.args.dump();
}

}  // namespace
}  // namespace reelkeeper::test
