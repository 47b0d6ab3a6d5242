// The permission check on its own: grants by window pattern, denials, and the scopes handed on.
#include <gtest/gtest.h>

#include "shell/permissions.h"

namespace {

using shell::Json;

// A grant without patterns matches only "main", exactly and with case; "set*" matches "settings"
// but not "main", and a command never granted is refused with the ACL text.
TEST(PermissionTable, AGrantIsForTheWindowsItsPatternsMatch) {
    shell::PermissionTable table;
    table.allow("plugin:store|load").allow("plugin:store|get", {"set*"});
    struct Case {
        const char* window;
        const char* command;
        bool granted;
    };
    const Case cases[] = {
        {"main", "plugin:store|load", true},    {"main2", "plugin:store|load", false},
        {"Main", "plugin:store|load", false},   {"settings", "plugin:store|load", false},
        {"settings", "plugin:store|get", true}, {"main", "plugin:store|get", false},
        {"main", "plugin:store|save", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.window) + " " + c.command);
        const auto answer = table.check(c.window, c.command, "store");
        EXPECT_EQ(answer.has_value(), c.granted);
        if (!answer) {
            EXPECT_EQ(answer.error(), "Command " + std::string(c.command) + " not allowed by ACL");
        }
    }
}

TEST(PermissionTable, ADenialWinsAndARemoteGrantMatchesNothing) {
    shell::PermissionTable table;
    table.allow("plugin:fs|remove").allow("plugin:fs|rename");
    // A denial for "main" overrides the plain allow of remove, while rename stays granted.
    table.denied["plugin:fs|remove"].push_back({{"main"}, {}, true, std::nullopt, "fs:deny-remove"});
    // This hand-built mkdir grant has false in its third field, and the check below refuses it for
    // "main".
    table.allowed["plugin:fs|mkdir"].push_back({{"main"}, {}, false, std::nullopt, "fs:allow-mkdir"});
    EXPECT_EQ(table.check("main", "plugin:fs|remove", "fs").error(), "Command plugin:fs|remove not allowed by ACL");
    EXPECT_TRUE(table.check("main", "plugin:fs|rename", "fs").has_value());
    EXPECT_FALSE(table.check("main", "plugin:fs|mkdir", "fs").has_value());
}

TEST(PermissionTable, ScopesAreTheCommandScopeFollowedByThePluginsGlobalOnes) {
    shell::PermissionTable table;
    table.command_scopes.push_back({Json::array({{{"url", "https://clips.example/api/clips/*"}}}), Json::array()});
    table.allow("plugin:http|fetch", {"main"}, 0).allow("plugin:http|fetch_cancel");
    table.global_scopes["http"] = {Json::array({{{"url", "http://127.0.0.1:*/*"}}}),
                                   Json::array({{{"url", "http://x/*"}}})};
    const auto fetch = table.check("main", "plugin:http|fetch", "http");
    ASSERT_TRUE(fetch.has_value());
    // The command scope comes first, then the http plugin's global allow; the deny list comes from
    // the global scope alone.
    EXPECT_EQ(fetch->allow_scopes,
              (Json::array({{{"url", "https://clips.example/api/clips/*"}}, {{"url", "http://127.0.0.1:*/*"}}})));
    EXPECT_EQ(fetch->deny_scopes, (Json::array({{{"url", "http://x/*"}}})));
    const auto cancel = table.check("main", "plugin:http|fetch_cancel", "http");
    ASSERT_TRUE(cancel.has_value());
    // fetch_cancel has no command scope, so only the global allow entry is handed on.
    EXPECT_EQ(cancel->allow_scopes, (Json::array({{{"url", "http://127.0.0.1:*/*"}}})));
}

}  // namespace
