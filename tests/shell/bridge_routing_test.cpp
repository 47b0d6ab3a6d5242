/*
 * Tests the Bridge that routes each call: plugin command names are split by parse_plugin_command,
 * own commands go to the handler by exact name without any permission check, and plugin commands
 * must pass the PermissionTable before the plugin found by name sees them. The fixture holds a
 * table granting some fs and event commands plus two EchoPlugins in a map, and route collects the
 * one answer a call produces. Further tests cover the scopes handed to a plugin, raw byte
 * payloads, calls taken by the handler and answered later from another thread, and a handler
 * exception ending the process.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "detail/bridge.h"
#include "detail/command_name.h"
#include "reply_recorder.h"

namespace {

using reelkeeper::test::CallAnswer;
using reelkeeper::test::recorded_reply;

TEST(PluginCommandName, SplitsAtTheFirstBar) {
    struct Case {
        const char* text;
        std::optional<std::pair<std::string, std::string>> parsed;
    };
    // The split is at the first bar only; a missing bar gives an empty command, and the prefix
    // must match exactly, with case and no leading space.
    const Case cases[] = {
        {"plugin:fs|read_dir", std::pair<std::string, std::string>{"fs", "read_dir"}},
        {"plugin:global-shortcut|register", std::pair<std::string, std::string>{"global-shortcut", "register"}},
        {"plugin:a|b|c", std::pair<std::string, std::string>{"a", "b|c"}},
        {"plugin:fs", std::pair<std::string, std::string>{"fs", ""}},
        {"plugin:|x", std::pair<std::string, std::string>{"", "x"}},
        {"greet", std::nullopt},
        {"Plugin:fs|read_dir", std::nullopt},
        {" plugin:fs|read_dir", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = shell::detail::parse_plugin_command(c.text);
        ASSERT_EQ(parsed.has_value(), c.parsed.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->plugin, c.parsed->first);
        EXPECT_EQ(parsed->command, c.parsed->second);
    }
}

// A plugin that answers the commands it knows with their name and remembers what it saw.
class EchoPlugin final : public shell::Plugin {
public:
    explicit EchoPlugin(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    bool handle(std::string_view command, shell::Invoke& call) override {
        // Every command is recorded, also "unknown", which is then declined so the bridge answers
        // "not found".
        seen.emplace_back(command);
        // The resolved permission is copied so tests can inspect its scopes afterwards.
        permission = call.permission;
        if (command == "unknown") return false;
        call.reply.resolve(std::string(command));
        return true;
    }
    std::vector<std::string> seen;
    std::optional<shell::ResolvedPermission> permission;

private:
    std::string name_;
};

class BridgeRouting : public ::testing::Test {
protected:
    BridgeRouting() {
        // read_dir is granted for "main" with command scope 0, the entry pushed onto
        // command_scopes below; the scope test shows that entry's path coming first.
        permissions.allow("plugin:fs|read_dir", {"main"}, 0)
            .allow("plugin:fs|unknown")
            .allow("plugin:nope|x")
            .allow("plugin:event|listen");
        permissions.command_scopes.push_back({shell::Json::array({{{"path", "$VIDEO/**"}}}), shell::Json::array()});
        // The fs plugin's global scopes add one allow and one deny entry after any command scope.
        permissions.global_scopes["fs"] = {shell::Json::array({{{"path", "$APPDATA/**"}}}),
                                           shell::Json::array({{{"path", "$APPLOCALDATA/EBWebView/**"}}})};
    }

    shell::detail::Bridge bridge(shell::CommandHandler handler = {}) {
        return shell::detail::Bridge(
            permissions,
            [this](std::string_view name) -> shell::Plugin* {
                // Returns the address of a node in the std::map, which stays valid while the
                // fixture lives; unknown names give nullptr.
                auto it = plugins.find(std::string(name));
                return it == plugins.end() ? nullptr : &it->second;
            },
            std::move(handler));
    }

    // Routes one call from window "main" and gives back its one answer.
    CallAnswer route(const shell::detail::Bridge& b, std::string command,
                     shell::InvokePayload payload = shell::Json::object()) {
        auto [reply, sink] = recorded_reply();
        b.route(shell::Invoke{std::move(command), std::move(payload), reply, shell::WebviewRef("main", nullptr),
                              std::nullopt});
        auto answers = sink->answers();
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? CallAnswer{} : answers.front();
    }

    shell::PermissionTable permissions;
    std::map<std::string, EchoPlugin> plugins{{"fs", EchoPlugin("fs")}, {"event", EchoPlugin("event")}};
};

TEST_F(BridgeRouting, OwnCommandsGoToTheHandlerByExactName) {
    std::vector<std::string> handled;
    // The handler sees every own command but records only the one it accepts, so "Greet" and
    // "greet " reach it and are declined.
    auto b = bridge([&](shell::Invoke& call) {
        if (call.command != "greet") return false;
        handled.push_back(call.command);
        call.reply.resolve("Hello");
        return true;
    });
    struct Case {
        const char* name;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"greet", std::nullopt},
        {"Greet", "Command Greet not found"},
        {"greet ", "Command greet  not found"},
        {"", "Command  not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = route(b, c.name);
        EXPECT_EQ(answer.error, c.error);
        if (!c.error) {
            EXPECT_EQ(answer.value, shell::Json("Hello"));
        }
    }
    EXPECT_EQ(handled, std::vector<std::string>{"greet"});
}

TEST_F(BridgeRouting, OwnCommandsAreNotHeldAgainstThePermissionTable) {
    // With an empty table an own command still reaches the handler, while a plugin command is
    // refused by ACL.
    permissions = {};
    auto b = bridge([](shell::Invoke& call) {
        call.reply.resolve(nullptr);
        return true;
    });
    EXPECT_EQ(route(b, "start_recording").error, std::nullopt);
    EXPECT_EQ(route(b, "plugin:fs|read_dir").error, "Command plugin:fs|read_dir not allowed by ACL");
}

TEST_F(BridgeRouting, WithoutAHandlerEveryOwnCommandIsNotFound) {
    // A default-constructed handler means no own command is found.
    EXPECT_EQ(route(bridge(), "list_monitors").error, "Command list_monitors not found");
}

TEST_F(BridgeRouting, PluginCallsPassThePermissionCheckFirst) {
    auto b = bridge();
    struct Case {
        const char* text;
        std::optional<std::string> value;
        std::optional<std::string> error;
    };
    // copy_file is not granted, so fs never sees it; unknown is granted but declined by the
    // plugin; nope is granted but names no plugin.
    const Case cases[] = {
        {"plugin:fs|read_dir", "read_dir", std::nullopt},
        {"plugin:fs|copy_file", std::nullopt, "Command plugin:fs|copy_file not allowed by ACL"},
        {"plugin:fs|unknown", std::nullopt, "Command plugin:fs|unknown not found"},
        {"plugin:nope|x", std::nullopt, "Command plugin:nope|x not found"},
        {"plugin:event|listen", "listen", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto answer = route(b, c.text);
        EXPECT_EQ(answer.error, c.error);
        if (c.value) {
            EXPECT_EQ(answer.value, shell::Json(*c.value));
        }
    }
    // Only read_dir and unknown passed the check; copy_file was refused before any plugin lookup.
    EXPECT_EQ(plugins.at("fs").seen, (std::vector<std::string>{"read_dir", "unknown"}))
        << "a refused call never reaches its plugin";
}

TEST_F(BridgeRouting, APluginGetsItsCommandScopeFollowedByItsGlobalScope) {
    route(bridge(), "plugin:fs|read_dir");
    ASSERT_TRUE(plugins.at("fs").permission.has_value());
    // The allow list is the command scope followed by the fs global allow; the deny list comes
    // only from the global scope.
    EXPECT_EQ(plugins.at("fs").permission->allow_scopes,
              (shell::Json::array({{{"path", "$VIDEO/**"}}, {{"path", "$APPDATA/**"}}})));
    EXPECT_EQ(plugins.at("fs").permission->deny_scopes,
              (shell::Json::array({{{"path", "$APPLOCALDATA/EBWebView/**"}}})));

    route(bridge(), "plugin:event|listen");
    ASSERT_TRUE(plugins.at("event").permission.has_value());
    // event has neither a command scope nor global scopes, so its allow list is an empty array.
    EXPECT_EQ(plugins.at("event").permission->allow_scopes, shell::Json::array());
}

TEST_F(BridgeRouting, RawBytesReachTheHandlerUnchanged) {
    shell::Bytes seen;
    auto b = bridge([&](shell::Invoke& call) {
        seen = std::get<shell::Bytes>(call.payload);
        call.reply.resolve(nullptr);
        return true;
    });
    // A Bytes payload reaches the handler as the same Bytes variant, including 0 and 255.
    route(b, "upload", shell::Bytes{0, 1, 255});
    EXPECT_EQ(seen, (shell::Bytes{0, 1, 255}));
}

TEST_F(BridgeRouting, HandedOverCallIsAnsweredLaterFromAnotherThread) {
    std::optional<shell::Invoke> kept;
    auto b = bridge([&](shell::Invoke& call) {
        // Moving the call out and returning true tells the bridge the call was taken; its reply
        // still reaches the recorded sink later.
        kept.emplace(std::move(call));
        return true;
    });
    auto [reply, sink] = recorded_reply();
    b.route(shell::Invoke{"save_replay_clip", shell::Json::object(), reply, shell::WebviewRef("main", nullptr),
                          std::nullopt});
    EXPECT_TRUE(sink->answers().empty()) << "the bridge must not answer a call that was taken";
    // The call is moved into the worker's lambda and answered there, after route has returned.
    std::thread([call = std::move(*kept)] { call.reply.resolve(shell::Json{{"output_path", "/v/c.mp4"}}); }).join();
    ASSERT_EQ(sink->answers().size(), 1u);
    EXPECT_EQ(sink->answers()[0].value->at("output_path"), "/v/c.mp4");
}

TEST_F(BridgeRouting, AnExceptionEscapingAHandlerIsFatal) {
    // The threadsafe style runs the death test in a fresh process; the expected output must
    // contain the exception text.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto b = bridge([](shell::Invoke&) -> bool { throw std::runtime_error("handler broke"); });
    EXPECT_DEATH(route(b, "greet"), "handler broke");
}

}  // namespace
