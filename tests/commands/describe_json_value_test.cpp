/*
 * Checks how describe_json_value names each kind of JSON value: null bare, booleans, integers and
 * floats by kind with their text in backquotes, strings quoted with escapes, and arrays and
 * objects by kind alone. A second test pins the float text of shortest_float_text, which the
 * description reuses.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "command_args.h"

namespace reelkeeper {
namespace {

using shell::Json;

TEST(DescribeJsonValue, NamesTheKindAndShowsScalars) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json(nullptr), "null"},
        {Json(true), "boolean `true`"},
        {Json(false), "boolean `false`"},
        {Json::parse("0"), "integer `0`"},
        {Json::parse("18446744073709551615"), "integer `18446744073709551615`"},
        {Json::parse("-9223372036854775808"), "integer `-9223372036854775808`"},
        // Wider than 64 bits: the parser holds them as doubles, the page wrote them as digits.
        {Json::parse("18446744073709552000"), "integer `18446744073709552000`"},
        {Json::parse("-9223372036854775809"), "integer `-9223372036854776000`"},
        {Json::parse("999999999999999900000"), "integer `999999999999999900000`"},
        {Json::parse("[]"), "sequence"},
        {Json::parse(R"({"a":1})"), "map"},
        {Json("x"), "string \"x\""},
        {Json(""), "string \"\""},
        {Json("Grüße"), "string \"Grüße\""},
        {Json("a\"b\\c"), R"(string "a\"b\\c")"},
        {Json("line\nnext\ttab\r"), R"(string "line\nnext\ttab\r")"},
        {Json(std::string("nul\0bell\x07", 9)), R"(string "nul\0bell\u{7}")"},
        {Json("\x1b[0m \x7f \u0085 it's"), R"(string "\u{1b}[0m \u{7f} \u{85} it's")"},
    };
    // Printing the value's dump names the failing case.
    for (const auto& [value, text] : cases) EXPECT_EQ(describe_json_value(value), text) << value.dump();
}

TEST(DescribeJsonValue, FloatsAreWrittenShortestWithADecimalPointOrAnExponent) {
    // Whole values keep a trailing ".0"; plain notation runs down to 0.00001 and up to 1e15, while
    // 0.000001 and 1e16 switch to an exponent with no plus sign or padding.
    const std::vector<std::pair<double, std::string>> cases = {
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-1.5, "-1.5"},
        {8000.5, "8000.5"},
        {0.1, "0.1"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {123456789.125, "123456789.125"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1e21, "1e21"},
        {-2.5e21, "-2.5e21"},
        {4294967296.0, "4294967296.0"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(shortest_float_text(value), text) << value;
        // The same text inside the "floating point" description shows describe_json_value writes
        // floats with shortest_float_text.
        EXPECT_EQ(describe_json_value(Json(value)), "floating point `" + text + "`");
    }
}

}  // namespace
}  // namespace reelkeeper
