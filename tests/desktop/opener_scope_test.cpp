/*
 * Checks that the opener plugin refuses anything outside its permission scopes before it acts.
 * opener_default builds the grant for the four URL schemes; the tests pass it, leave it out, or
 * add a path scope, and compare the exact error text the page would read. A path outside the scope
 * gets the same "forbidden path" text whether or not it exists.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_app.h"
#include "plugin_call.h"
#include "shell/plugins.h"
#include "shell/url_pattern.h"

namespace reelkeeper::test {
namespace {

// Builds the grant named "opener:default" by hand: one url scope for each scheme, with no path
// scopes.
shell::ResolvedPermission opener_default() {
    shell::ResolvedPermission grant;
    grant.identifier = "opener:default";
    // Each pattern ends in "*" after the scheme, so only URLs that begin with exactly one of these
    // prefixes can match.
    for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
        grant.allow_scopes.push_back({{"url", pattern}});
    return grant;
}

TEST(OpenerScope, TheDefaultGrantCoversTheFourSchemesOnly) {
    // Only allowed URLs are tried here; refused ones are checked against the plugin in the next
    // test.
    const auto grant = opener_default();
    for (const char* url : {"https://clips.example/account/clip-token", "http://localhost:8080/x",
                            "mailto:ana@example.org", "tel:+49301234567"})
        EXPECT_TRUE(shell::url_allowed(grant, url)) << url;
}

TEST(OpenerPlugin, RefusesAnAddressOutsideTheScopeBeforeOpeningAnything) {
    auto app = std::make_shared<FakeApp>();
    auto plugin = shell::plugins::make_opener();
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/", "https:/x",
                            "reelkeeper://index.html", ""}) {
        const auto refused = call_plugin(*plugin, app, "open_url", {{"url", url}}, opener_default());
        // The refusal repeats the URL exactly, including the empty one, which leaves nothing after
        // "url ".
        EXPECT_EQ(refused.error, "Not allowed to open url " + std::string(url));
    }
    // Called with no grant at all, even an https address is refused.
    const auto ungranted = call_plugin(*plugin, app, "open_url", {{"url", "https://example.org/"}});
    EXPECT_EQ(ungranted.error, "Not allowed to open url https://example.org/") << "no grant, nothing opens";
    // A missing url argument fails the argument check, even though the grant would allow https.
    const auto missing = call_plugin(*plugin, app, "open_url", shell::Json::object(), opener_default());
    EXPECT_EQ(missing.error, "invalid args `url` for command `open_url`: command open_url missing required key url");
}

// Nothing is looked at before the scope allows the path, so a refusal does not tell what exists.
TEST(OpenerPlugin, RevealsOnlyPathsOfItsScope) {
    auto app = std::make_shared<FakeApp>();
    auto plugin = shell::plugins::make_opener();
    for (const char* path : {"/nonexistent/clip.mp4", "/etc/hostname", "relative.mp4"}) {
        // The default grant has only url scopes, so with or without it every path is forbidden,
        // whether it exists or not.
        EXPECT_EQ(call_plugin(*plugin, app, "reveal_item_in_dir", {{"path", path}}, opener_default()).error,
                  std::string("forbidden path: ") + path);
        EXPECT_EQ(call_plugin(*plugin, app, "reveal_item_in_dir", {{"path", path}}).error,
                  std::string("forbidden path: ") + path);
    }
    auto with_folder = opener_default();
    with_folder.allow_scopes.push_back({{"path", "/nonexistent/**"}});
    EXPECT_EQ(call_plugin(*plugin, app, "reveal_item_in_dir", {{"path", "/nonexistent/clip.mp4"}}, with_folder).error,
              "the path does not exist: /nonexistent/clip.mp4");
}

// Every refusal the page can meet, with the exact text it reads.
TEST(OpenerPlugin, FailureTextsThePageReceives) {
    auto app = std::make_shared<FakeApp>();
    auto plugin = shell::plugins::make_opener();
    auto with_folder = opener_default();
    with_folder.allow_scopes.push_back({{"path", "/nonexistent/**"}});
    const struct {
        const char* command;
        shell::Json args;
        // A nullopt here calls with no grant, the same as the ungranted call above.
        std::optional<shell::ResolvedPermission> grant;
        std::string text;
    } cases[] = {
        {"open_url", {{"url", "file:///etc/passwd"}}, opener_default(), "Not allowed to open url file:///etc/passwd"},
        {"open_url", {{"url", "https://example.org/"}}, std::nullopt, "Not allowed to open url https://example.org/"},
        {"open_url",
         {{"url", 7}},
         opener_default(),
         "invalid args `url` for command `open_url`: invalid type, expected a string"},
        {"reveal_item_in_dir", shell::Json::object(), with_folder,
         "invalid args `path` for command `reveal_item_in_dir`: command reveal_item_in_dir missing required key path"},
        {"reveal_item_in_dir", {{"path", "/etc/hostname"}}, with_folder, "forbidden path: /etc/hostname"},
        {"reveal_item_in_dir", {{"path", "clip.mp4"}}, std::nullopt, "forbidden path: clip.mp4"},
        {"reveal_item_in_dir",
         {{"path", "/nonexistent/clip.mp4"}},
         with_folder,
         "the path does not exist: /nonexistent/clip.mp4"},
    };
    // The args are printed with a failure to tell apart cases that share a command.
    for (const auto& c : cases)
        EXPECT_EQ(call_plugin(*plugin, app, c.command, c.args, c.grant).error, c.text) << c.args.dump();
}

}  // namespace
}  // namespace reelkeeper::test
