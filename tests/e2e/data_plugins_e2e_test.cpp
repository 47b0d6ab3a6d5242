/*
 * Runs the program once on a private display under a WebDriver session in a private root, and
 * makes four calls from its page: store, an upload inside the HTTP scope, a GET outside it, and a
 * credentials round trip. A loopback server on the service port stands in for the service and
 * records what reaches it. Each test reads the outcome of one call by its index in the report and
 * checks what the call left on disk or at the server. SetUpTestSuite must have run the session
 * before any test looks at the report.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_http_server.h"
#include "webdriver_session.h"
#include "xvfb_display.h"

namespace reelkeeper::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One byte over 3 MiB, which is 3,145,729 bytes.
constexpr std::size_t upload_size = 3 * 1024 * 1024 + 1;

// The page builds the same bytes: byte i is i * 7 mod 251.
std::string upload_bytes() {
    std::string bytes(upload_size, '\0');
    // This gives the same pattern as the page's Uint8Array loop, for example byte 40 is 280 % 251
    // = 29. The cast keeps the same 8 bits, so the comparison in the fetch test is byte for byte.
    for (std::size_t i = 0; i < upload_size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    return bytes;
}

// The first output of a randomly seeded mt19937_64 makes the token different on each run, so a
// match in the file scan can only come from this run.
std::string fresh_token() {
    std::random_device seed;
    return "rk-e2e-token-" + std::to_string(std::mt19937_64(seed())());
}

// Reads the whole file as raw bytes. The extra parentheses keep the first argument from being
// parsed as a declaration. A file that cannot be opened gives an empty string.
std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The store call returns a resource id that the set, save and get calls need. The script's result
// is what the final get hands back.
const char* const store_script = R"JS(
  const rid = await invoke('plugin:store|load', { path: 'settings.json' });
  await invoke('plugin:store|set', { rid, key: 'settings', value: { bitrateKbps: 8000, hotkey: 'Alt+C' } });
  await invoke('plugin:store|save', { rid });
  return await invoke('plugin:store|get', { rid, key: 'settings' });
)JS";

// The body is posted to the page's own origin and named in the call, as http.js sends it.
std::string fetch_script(const std::string& url) {
    // The URL is pasted into a single-quoted JS string. The body is read piece by piece until
    // fetch_read_body yields null, and the pieces are decoded and joined into one text.
    return R"JS(
  const bytes = new Uint8Array()JS" +
           std::to_string(upload_size) + R"JS();
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7) % 251;
  const body = await window.__REELKEEPER__.postBody(new Blob([bytes]));
  const rid = await invoke('plugin:http|fetch', {
    method: 'POST', url: ')JS" +
           url + R"JS(',
    headers: [['Authorization', 'Bearer e2e'], ['Content-Type', 'application/octet-stream']], body });
  const head = await invoke('plugin:http|fetch_send', { rid });
  let text = '';
  for (;;) {
    const piece = await invoke('plugin:http|fetch_read_body', { rid: head.rid });
    if (piece === null) break;
    text += new TextDecoder().decode(piece);
  }
  return { status: head.status, statusText: head.statusText, body: text };
)JS";
}

// The script returns only whether the stored value matched, together with the get after delete, so
// the token itself never appears in the report.
std::string credentials_script(const std::string& token) {
    return R"JS(
  await invoke('plugin:credentials|set', { key: 'apiToken', value: ')JS" +
           token + R"JS(' });
  const stored = await invoke('plugin:credentials|get', { key: 'apiToken' });
  await invoke('plugin:credentials|delete', { key: 'apiToken' });
  return [stored === ')JS" +
           token + R"JS(', await invoke('plugin:credentials|get', { key: 'apiToken' })];
)JS";
}

// The real program in a private home (REELKEEPER_TEST_ROOT, with a keyring of its own) with the
// service of the test build's scope played by a loopback server on its port.
class DataPlugins : public ::testing::Test {
protected:
    // The server is started before the session so that it is already listening when the page
    // fetches. token_ must be set before credentials_script builds the fourth call.
    static void SetUpTestSuite() {
        const char* root = std::getenv("REELKEEPER_TEST_ROOT");
        // If the variable is missing, root_ stays empty and each test's SetUp fails with the hint
        // about the wrapper script.
        if (root == nullptr) return;
        root_ = root;
        // Every request, whatever its target, gets the same 201 reply with the body {"clip_id":
        // 42}.
        server_ = std::make_unique<LoopbackHttpServer>(
            [](const SeenRequest&) { return PlannedResponse{201, "Created", {}, R"({"clip_id": 42})", "", false}; },
            REELKEEPER_SERVICE_PORT);
        token_ = fresh_token();
        display_ = std::make_unique<XvfbDisplay>(1280, 800);
        const json calls = json::array({
            {{"script", store_script}},
            {{"script", fetch_script(REELKEEPER_SERVICE_URL "/api/clips/upload")}},
            {{"cmd", "plugin:http|fetch"},
             {"payload", {{"method", "GET"}, {"url", REELKEEPER_SERVICE_URL "/api/other"}}}},
            {{"script", credentials_script(token_)}},
        });
        // This is the only session. Every test reads its result from run_, in the order of the
        // calls array.
        run_ = run_webdriver_session(*display_, calls);
    }

    static void TearDownTestSuite() {
        display_.reset();
        server_.reset();
    }

    // Checks the client's exit status and the report, and makes sure the report holds exactly one
    // outcome for each of the four calls.
    void SetUp() override {
        ASSERT_FALSE(root_.empty()) << "run through tests/support/with_keyring.sh";
        ASSERT_EQ(run_.status, 0);
        ASSERT_TRUE(run_.report.is_object()) << "no report from the WebDriver client";
        // When the report carries an error, the driver log is printed with it.
        ASSERT_FALSE(run_.report.contains("error")) << run_.report["error"].get<std::string>() << "\n"
                                                    << run_.report.value("driverLog", "");
        ASSERT_EQ(run_.report["calls"].size(), 4u);
    }

    // The index follows the calls array: 0 is store, 1 is the upload, 2 is the out-of-scope GET,
    // and 3 is credentials.
    const json& outcome(std::size_t i) const { return run_.report["calls"][i]; }

    // These static members are shared by all tests in the suite and are set once by
    // SetUpTestSuite.
    static inline fs::path root_;
    static inline std::unique_ptr<LoopbackHttpServer> server_;
    static inline std::unique_ptr<XvfbDisplay> display_;
    static inline std::string token_;
    static inline WebdriverRun run_;
};

// The saved file must use two-space indentation and have no trailing newline.
TEST_F(DataPlugins, StoreSaveWritesTheTwoSpaceJsonFile) {
    EXPECT_EQ(outcome(0).dump(), R"({"resolved":[{"bitrateKbps":8000,"hotkey":"Alt+C"},true]})");
    EXPECT_EQ(file_text(root_ / "data" / "com.marrowfin.reelkeeper" / "settings.json"),
              "{\n  \"settings\": {\n    \"bitrateKbps\": 8000,\n    \"hotkey\": \"Alt+C\"\n  }\n}");
}

TEST_F(DataPlugins, FetchInsideTheScopeReachesTheServiceWithItsWholeBody) {
    EXPECT_EQ(outcome(1),
              json::parse(R"({"resolved":{"status":201,"statusText":"Created","body":"{\"clip_id\": 42}"}})"));
    const auto seen = server_->requests();
    // The server must have seen exactly one request, so the out-of-scope GET was refused before
    // anything was sent.
    ASSERT_EQ(seen.size(), 1u) << "the request outside the scope must not arrive";
    EXPECT_EQ(seen[0].target, "/api/clips/upload");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer e2e");
    // Only the size is printed on a mismatch, so 3 MiB of bytes are not dumped.
    EXPECT_TRUE(seen[0].body == upload_bytes()) << seen[0].body.size() << " bytes arrived";
}

TEST_F(DataPlugins, FetchOutsideTheScopeIsRefusedWithTheExactText) {
    EXPECT_EQ(outcome(2),
              (json{{"rejected", "url not allowed on the configured scope: " REELKEEPER_SERVICE_URL "/api/other"}}));
}

// Walks every regular file under the root and skips directories it may not read. Any file that
// holds the token as plain bytes fails the test and its path is printed.
TEST_F(DataPlugins, TokenRoundTripsThroughTheKeyringAndLandsInNoFile) {
    EXPECT_EQ(outcome(3).dump(), R"({"resolved":[true,null]})");
    for (const auto& entry : fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied)) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(file_text(entry.path()).find(token_), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace reelkeeper::test
