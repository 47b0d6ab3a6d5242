/*
 * Feeds shell::SemVer::parse a table of version strings and checks which ones it accepts and, for
 * each accepted one, every parsed field.
 */
#include <gtest/gtest.h>

#include "shell/context.h"

namespace {

struct Case {
    const char* text;
    bool valid;
    std::uint64_t major = 0, minor = 0, patch = 0;
    const char* pre = "";
    const char* build = "";
};

TEST(SemVer, ParsesStrictly) {
    // Cases cover the largest 64-bit major and one past it, leading zeros in a number or numeric
    // pre-release, missing or extra parts, an empty pre-release, build or identifier, an
    // underscore in build, a leading space and an empty string.
    const Case cases[] = {
        {"0.1.0", true, 0, 1, 0},
        {"1.2.3-alpha.1+build.007", true, 1, 2, 3, "alpha.1", "build.007"},
        {"10.20.30-rc-1", true, 10, 20, 30, "rc-1"},
        {"18446744073709551615.0.0", true, 18446744073709551615ull, 0, 0},
        {"18446744073709551616.0.0", false},
        {"01.1.0", false},
        {"1.2", false},
        {"1.2.3.4", false},
        {"1.2.3-", false},
        {"1.2.3-01", false},
        {"1.2.3-a..b", false},
        {"1.2.3+", false},
        {"1.2.3+a_b", false},
        {" 1.2.3", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = shell::SemVer::parse(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid);
        if (!parsed) continue;
        EXPECT_EQ(parsed->major, c.major);
        EXPECT_EQ(parsed->minor, c.minor);
        EXPECT_EQ(parsed->patch, c.patch);
        EXPECT_EQ(parsed->pre_release, c.pre);
        EXPECT_EQ(parsed->build, c.build);
    }
}

}  // namespace
