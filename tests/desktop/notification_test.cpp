#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "child_process.h"
#include "fake_app.h"
#include "plugin_call.h"
#include "shell/plugins.h"

namespace reelkeeper::test {
namespace {

using namespace std::chrono_literals;

TEST(NotificationPlugin, NotifyReachesTheNotificationServerWithTitleAndBody) {
    DbusSession bus;
    ChildProcess server({REELKEEPER_BUS_SERVICES, "notifications"});
    ASSERT_EQ(server.read_line(10s), "ready");
    auto app = std::make_shared<FakeApp>();
    app->set_product_name("MarrowFin Reelkeeper");
    app->set_package("marrowfin-reelkeeper", shell::Icon{std::vector<std::uint8_t>(3 * 2 * 4, 200), 3, 2});
    auto plugin = shell::plugins::make_notification();

    const auto shown = call_plugin(*plugin, app, "notify",
                                   {{"options", {{"title", "MarrowFin Reelkeeper"}, {"body", "Clip gespeichert!"}}}});
    EXPECT_TRUE(shown.ok()) << shown.error.value_or("");
    EXPECT_EQ(server.read_line(5s), "notify MarrowFin Reelkeeper|Clip gespeichert!");
    EXPECT_EQ(server.read_line(5s), "icon marrowfin-reelkeeper entry marrowfin-reelkeeper image 3x2")
        << "the program's icon and desktop entry travel with it";
}

TEST(NotificationPlugin, PermissionIsGrantedAndTheOtherCommandsSayTheyAreNotSupported) {
    auto app = std::make_shared<FakeApp>();
    auto plugin = shell::plugins::make_notification();
    EXPECT_EQ(call_plugin(*plugin, app, "request_permission").value, "granted");
    EXPECT_EQ(call_plugin(*plugin, app, "permission_state").value, "granted");
    EXPECT_EQ(call_plugin(*plugin, app, "is_permission_granted").value, true);
    for (const char* command : {"register_action_types", "cancel", "get_active", "create_channel", "batch"})
        EXPECT_EQ(call_plugin(*plugin, app, command).error,
                  "the notification command `" + std::string(command) + "` is not supported here");
    const auto bad = call_plugin(*plugin, app, "notify", {{"options", "Clip"}});
    EXPECT_EQ(bad.error, "invalid args `options` for command `notify`: invalid type, expected a map");
}

}  // namespace
}  // namespace reelkeeper::test
