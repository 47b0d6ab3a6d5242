/*
 * Tests the message formats between page and shell: a call text naming its command with either a
 * JSON payload or base64 bytes, base64 decoding with padding, answers that keep value and error
 * apart, the page address helpers, and byte answers stored under a random name until fetched once.
 */
#include <gtest/gtest.h>

#include "detail/answer_bytes.h"
#include "detail/call_message.h"
#include "detail/page_request.h"

namespace {

using shell::Json;
using namespace shell::detail;

TEST(CallMessage, CarriesJsonOrRawBytes) {
    auto json = parse_call_message(R"({"cmd":"start_recording","payload":{"outputDir":"/v","monitorIndex":null}})");
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(json->command, "start_recording");
    EXPECT_EQ(std::get<Json>(json->payload), Json::parse(R"({"outputDir":"/v","monitorIndex":null})"));

    auto bytes = parse_call_message(R"({"cmd":"upload","bytes":"AAH/"})");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::get<shell::Bytes>(bytes->payload), (shell::Bytes{0x00, 0x01, 0xff}));

    // Without payload or bytes the payload is an empty JSON object.
    auto bare = parse_call_message(R"({"cmd":"stop_recording"})");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(std::get<Json>(bare->payload), Json::object());
}

TEST(CallMessage, RefusesMalformedMessages) {
    // Refused are empty or non-JSON text, a non-object, a missing or non-string cmd, and bytes
    // that are not well-formed base64.
    for (const char* text : {"", "[]", "{", R"({"payload":{}})", R"({"cmd":1})", R"({"cmd":"x","bytes":"A"})",
                             R"({"cmd":"x","bytes":"A=AA"})", R"({"cmd":"x","bytes":"****"})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_call_message(text).has_value());
    }
}

TEST(CallMessage, Base64RoundsOffEveryTailLength) {
    // Each padding length must decode, while padding followed by data or three padding characters
    // is refused.
    EXPECT_EQ(*decode_base64(""), shell::Bytes{});
    EXPECT_EQ(*decode_base64("YQ=="), (shell::Bytes{'a'}));
    EXPECT_EQ(*decode_base64("YWI="), (shell::Bytes{'a', 'b'}));
    EXPECT_EQ(*decode_base64("YWJj"), (shell::Bytes{'a', 'b', 'c'}));
    EXPECT_FALSE(decode_base64("YQ=a").has_value());
    EXPECT_FALSE(decode_base64("Y===").has_value());
}

TEST(CallMessage, AnswersKeepValueAndErrorApart) {
    // The answer is a JSON object under "value"; null stays null.
    EXPECT_EQ(Json::parse(encode_answer_value(nullptr)), Json::parse(R"({"value":null})"));
    EXPECT_EQ(Json::parse(encode_answer_value(Json{{"output_path", "/a"}})),
              Json::parse(R"({"value":{"output_path":"/a"}})"));
    // An error text is a plain string, also when it looks like JSON or holds quotes and umlauts.
    EXPECT_EQ(Json::parse(encode_answer_error("Keine laufende Aufnahme.")),
              Json::parse(R"({"error":"Keine laufende Aufnahme."})"));
    // The error text stays a string and is never parsed as JSON.
    EXPECT_EQ(Json::parse(encode_answer_error("{\"x\": 1}")).at("error"), "{\"x\": 1}");
}

TEST(PageRequest, EmptyPathMeansTheStartPage) {
    // An empty path and "/" both map to the start page; other paths keep their form.
    EXPECT_EQ(page_key_for(""), "/index.html");
    EXPECT_EQ(page_key_for("/"), "/index.html");
    EXPECT_EQ(page_key_for("/assets/index-1.js"), "/assets/index-1.js");
    EXPECT_EQ(page_address("index.html"), "reelkeeper://localhost/index.html");
    // A page counts as local only with this scheme and exactly this host.
    EXPECT_TRUE(is_local_page("reelkeeper://localhost/index.html"));
    EXPECT_FALSE(is_local_page("https://localhost/index.html"));
    EXPECT_FALSE(is_local_page("reelkeeper://localhost.example/"));
}

TEST(CallMessage, RawBytesWaitUnderARandomNameToBeFetchedOnce) {
    const std::string answer = encode_answer_bytes(shell::Bytes{0, 1, 255});
    ASSERT_TRUE(answer.starts_with("bytes:"));
    // substr(6) skips the six characters of "bytes:", leaving the 48-character name.
    const std::string name = answer.substr(6);
    EXPECT_EQ(name.size(), 48u);
    // Another answer gets another name, even for empty bytes.
    EXPECT_NE(encode_answer_bytes(shell::Bytes{}).substr(6), name);
    EXPECT_EQ(answer_bytes().take(name), (shell::Bytes{0, 1, 255}));
    // take removes the entry, so a second fetch under the same name finds nothing.
    EXPECT_EQ(answer_bytes().take(name), std::nullopt);
}

}  // namespace
