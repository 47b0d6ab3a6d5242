/*
 * Checks shell::url_matches against a table of pattern, address and expected result, and
 * shell::url_allowed against one hand-built grant. Each Case row runs as its own parameterised
 * test, and the pattern and address are streamed so a failure names its row. In the table a star
 * stands for any run of text, including none, and every other character must match literally. The
 * whole address must be covered, so a pattern that only matches a prefix or a substring fails. The
 * url_allowed test needs an allow entry to match, and a matching deny entry overrides it.
 */
#include <gtest/gtest.h>

#include <shell/url_pattern.h>

namespace {

// One table row: the value url_matches(pattern, url) is expected to return.
struct Case {
    const char* pattern;
    const char* url;
    bool matches;
};

class UrlMatches : public ::testing::TestWithParam<Case> {};

TEST_P(UrlMatches, StarStandsForAnyText) {
    const Case& c = GetParam();
    EXPECT_EQ(shell::url_matches(c.pattern, c.url), c.matches) << c.pattern << " against " << c.url;
}

// The trailing slash is literal, so the address without it fails while an empty star after it
// passes. A different scheme fails, as does a host with an extra suffix or the pattern's text
// sitting in another address's query, because matching must start at the first character and reach
// the last.
INSTANTIATE_TEST_SUITE_P(
    Table, UrlMatches,
    ::testing::Values(
        Case{"https://clips.marrowfin.example/api/clips/*", "https://clips.marrowfin.example/api/clips/upload", true},
        Case{"https://clips.marrowfin.example/api/clips/*", "https://clips.marrowfin.example/api/clips/42/publish",
             true},
        Case{"https://clips.marrowfin.example/api/clips/*", "https://clips.marrowfin.example/api/clips/", true},
        Case{"https://clips.marrowfin.example/api/clips/*", "https://clips.marrowfin.example/api/clips", false},
        Case{"https://clips.marrowfin.example/api/clips/*", "https://clips.marrowfin.example/api/other", false},
        Case{"https://clips.marrowfin.example/api/clips/*", "http://clips.marrowfin.example/api/clips/upload", false},
        Case{"https://clips.marrowfin.example/api/clips/*", "https://clips.marrowfin.example.evil/api/clips/x", false},
        Case{"https://clips.marrowfin.example/api/clips/*",
             "https://evil.example/?https://clips.marrowfin.example/api/clips/", false},
        Case{"http://127.0.0.1:*/*", "http://127.0.0.1:47800/api/clips/upload", true},
        Case{"http://127.0.0.1:*/*", "http://127.0.0.2:47800/", false},
        Case{"https://*", "https://anything.example/at/all", true}, Case{"https://*", "http://plain.example/", false},
        Case{"mailto:*", "mailto:someone@example.com", true}, Case{"*", "", true},
        Case{"*", "file:///etc/passwd", true}, Case{"a*b*c", "axxbyyc", true}, Case{"a*b*c", "axxbyy", false},
        Case{"a**", "a", true}, Case{"exact", "exact", true}, Case{"exact", "exactly", false}));

TEST(UrlAllowed, NeedsAnAllowEntryAndADenyEntryWins) {
    // The allow list holds one address pattern and one entry with a path key but no url key; the
    // deny list removes the admin addresses from the allowed ones.
    shell::ResolvedPermission grant{
        "http:default", shell::Json::parse(R"([{"url": "https://svc.example/api/*"}, {"path": "$VIDEO/**"}])"),
        shell::Json::parse(R"([{"url": "https://svc.example/api/admin*"}])")};
    EXPECT_TRUE(shell::url_allowed(grant, "https://svc.example/api/clips/1"));
    // Matches the allow pattern too, but the deny entry wins.
    EXPECT_FALSE(shell::url_allowed(grant, "https://svc.example/api/admin/users"));
    // Outside the api prefix, so no allow entry matches.
    EXPECT_FALSE(shell::url_allowed(grant, "https://svc.example/other"));
    // A default ResolvedPermission has no allow entries, so no address is allowed.
    EXPECT_FALSE(shell::url_allowed(shell::ResolvedPermission{}, "https://svc.example/api/clips/1"));
}

}  // namespace
