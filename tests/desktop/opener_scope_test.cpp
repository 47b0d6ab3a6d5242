#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_app.h"
#include "shell/opener_scope.h"
#include "shell/plugins.h"
#include "test_calls.h"

namespace reelkeeper::test {
namespace {

shell::ResolvedPermission opener_default() {
    shell::ResolvedPermission grant;
    grant.identifier = "opener:default";
    for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) grant.allow_scopes.push_back({{"url", pattern}});
    return grant;
}

TEST(OpenerScope, AllowsTheDefaultSchemesOnly) {
    const auto grant = std::optional(opener_default());
    for (const char* url : {"https://clips.example/account/clip-token", "http://localhost:8080/x", "mailto:ana@example.org",
                            "tel:+49301234567"})
        EXPECT_TRUE(shell::opener::url_allowed(grant, url)) << url;
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/", "https:/x", "HTTPS://x",
                            "reelkeeper://index.html", ""})
        EXPECT_FALSE(shell::opener::url_allowed(grant, url)) << url;
    EXPECT_FALSE(shell::opener::url_allowed(std::nullopt, "https://example.org/")) << "no grant, nothing opens";
}

TEST(OpenerScope, ADenyEntryWins) {
    auto grant = opener_default();
    grant.deny_scopes.push_back({{"url", "https://blocked.example/*"}});
    EXPECT_FALSE(shell::opener::url_allowed(grant, "https://blocked.example/page"));
    EXPECT_TRUE(shell::opener::url_allowed(grant, "https://open.example/page"));
}

TEST(OpenerPlugin, RefusesAnAddressOutsideTheScopeBeforeOpeningAnything) {
    FakeApp app;
    auto plugin = shell::plugins::make_opener();
    const auto refused = call_plugin(app, *plugin, "open_url", {{"url", "file:///etc/passwd"}}, opener_default());
    EXPECT_EQ(refused.error, "Not allowed to open url file:///etc/passwd");
    const auto missing = call_plugin(app, *plugin, "open_url", shell::Json::object(), opener_default());
    EXPECT_EQ(missing.error, "invalid args `url` for command `open_url`: missing field `url`");
    const auto absent = call_plugin(app, *plugin, "reveal_item_in_dir", {{"path", "/nonexistent/clip.mp4"}});
    EXPECT_EQ(absent.error, "the path does not exist: /nonexistent/clip.mp4");
}

}  // namespace
}  // namespace reelkeeper::test
