/*
 * Starts the real program through a WebDriver session on a settings file written into a fresh data
 * folder under REELKEEPER_TEST_ROOT, then checks what the page shows and which files remain. Each
 * start runs the page_view script first and then any further plugin calls; the report's calls list
 * holds one result per call, in that order, each either "resolved" or "rejected". The first test
 * feeds broken files and expects each to be moved aside unchanged under a time-stamped name while
 * the page starts with the defaults; the second checks a valid file and which plugin calls the
 * page may make.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "webdriver_session.h"
#include "xvfb_display.h"

namespace reelkeeper::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads the whole file as raw bytes, so embedded NUL bytes survive the comparison.
std::string file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the page shows once it has started: whether the full view came, the status line and the
// buttons' texts.
const char* const page_view = R"JS(
  const end = Date.now() + 15000;
  while (!document.querySelector('.app') && Date.now() < end) await new Promise((later) => setTimeout(later, 50));
  const status = document.querySelector('.status');
  return { full: document.querySelector('.app') !== null, status: status ? status.textContent : null,
           buttons: [...document.querySelectorAll('button')].map((button) => button.textContent) };
)JS";

// The real program started on a settings file in a private home (REELKEEPER_TEST_ROOT, with a
// keyring of its own).
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is wiped and recreated for every test, so files left by an earlier run cannot
        // be counted.
        const char* root = std::getenv("REELKEEPER_TEST_ROOT");
        ASSERT_NE(root, nullptr) << "run through tests/support/with_keyring.sh";
        folder_ = fs::path(root) / "data" / "com.marrowfin.reelkeeper";
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }

    // Returns an empty array when there is no usable report, so the caller's size assertion fails
    // instead of indexing a missing field.
    json start_with(const std::string& content, json more_calls = json::array()) {
        std::ofstream(folder_ / "settings.json", std::ios::binary) << content;
        json calls = json::array({{{"script", page_view}}});
        for (auto& call : more_calls) calls.push_back(call);
        const auto run = run_webdriver_session(display_, calls);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.report.is_object() && !run.report.contains("error"))
            << (run.report.is_object() ? run.report.value("error", "") + "\n" + run.report.value("driverLog", "")
                                       : "no report");
        return run.report.is_object() ? run.report.value("calls", json::array()) : json::array();
    }

    // Only names with the "settings.json.defekt-" prefix count as kept-aside files.
    std::vector<fs::path> kept_files() const {
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(folder_))
            if (entry.path().filename().string().starts_with("settings.json.defekt-")) kept.push_back(entry.path());
        return kept;
    }

    XvfbDisplay display_{1280, 800};
    fs::path folder_;
};

TEST_F(SettingsFile, ABrokenFileIsKeptAsideAndThePageStartsWithTheDefaultsAndSaysWhere) {
    // The explicit length 13 keeps the leading NUL byte; without it the string would end there and
    // be empty.
    const std::string junk("\x00\xff\xfe\x01{\x80\"settings\"", 13);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"truncated", R"({"settings": {"bitrateKbps": 12000, "hotkey": "Alt+)"},
        {"empty", ""},
        {"binary junk", junk},
        {"an array", R"([{"settings": {"bufferSeconds": 30}}])"},
        {"text", "bufferSeconds = 30\n"},
        {"a JSON text", R"("settings")"},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        const json calls = start_with(content);
        ASSERT_EQ(calls.size(), 1u);
        const json& view = calls[0]["resolved"];
        EXPECT_EQ(view["full"], true) << calls.dump();
        const auto kept = kept_files();
        ASSERT_EQ(kept.size(), 1u) << "the old file was not kept aside";
        // The suffix must be eight digits, a dash and six digits.
        EXPECT_TRUE(std::regex_match(kept[0].filename().string(), std::regex(R"(settings\.json\.defekt-\d{8}-\d{6})")))
            << kept[0];
        EXPECT_EQ(file_bytes(kept[0]), content) << "the old file changed";
        // The broken file was moved, not copied, and the defaults were not written back to
        // settings.json at start.
        EXPECT_FALSE(fs::exists(folder_ / "settings.json"));
        EXPECT_EQ(view["status"],
                  "Einstellungen waren beschädigt und wurden zurückgesetzt; die alte Datei liegt unter " +
                      kept[0].string() + ".");
        const auto& buttons = view["buttons"];
        EXPECT_NE(std::find(buttons.begin(), buttons.end(), json("💾 Letzte 60s speichern (Alt+C)")), buttons.end())
            << buttons.dump();
        // Removing the kept file lets the next case expect exactly one again.
        fs::remove(kept[0]);
    }
}

// A valid file is read as before; the runner's sidecars run for the page only without arguments;
// the web view's own data stays out of the page's reach under any name.
TEST_F(SettingsFile, AValidFileIsReadAsBeforeAndSidecarsRunOnlyWithoutArguments) {
    // The cache folder sits beside the data folder under the test root; the "view" symlink points
    // at the web view's data, so the read below tests that data under another name.
    const fs::path cache = folder_.parent_path().parent_path() / "cache" / "com.marrowfin.reelkeeper";
    fs::create_directories(cache);
    fs::remove(cache / "view");
    fs::create_directory_symlink(folder_ / "EBWebView", cache / "view");
    const json calls = start_with(
        R"({"settings": {"bufferSeconds": 30}})",
        json::array({
            {{"cmd", "plugin:fs|rename"},
             {"payload", {{"oldPath", folder_.string()}, {"newPath", (cache / "moved").string()}}}},
            {{"cmd", "plugin:fs|read_dir"}, {"payload", {{"path", (cache / "view").string()}}}},
            {{"cmd", "plugin:shell|execute"},
             {"payload", {{"program", "binaries/ffmpeg"}, {"args", {"-i", "/etc/hostname", "-y", "/tmp/x.mp4"}}}}},
            {{"cmd", "plugin:shell|execute"}, {"payload", {{"program", "binaries/ffmpeg"}}}},
        }));
    // One result for the page view plus one for each of the four plugin calls.
    ASSERT_EQ(calls.size(), 5u);
    // Renaming the whole data folder is refused, naming the folder.
    EXPECT_EQ(calls[1], (json{{"rejected", "forbidden path: " + folder_.string()}}));
    // The refusal names the symlink's path, not the folder it points to.
    EXPECT_EQ(calls[2], (json{{"rejected", "forbidden path: " + (cache / "view").string()}}));
    // Proves the refused rename left the web view's folder in place.
    EXPECT_TRUE(fs::is_directory(folder_ / "EBWebView"));
    const json& view = calls[0]["resolved"];
    EXPECT_EQ(view["full"], true);
    EXPECT_EQ(view["status"], nullptr);
    const auto& buttons = view["buttons"];
    // The button text follows bufferSeconds 30 from the valid file.
    EXPECT_NE(std::find(buttons.begin(), buttons.end(), json("💾 Letzte 30s speichern (Alt+C)")), buttons.end())
        << buttons.dump();
    EXPECT_TRUE(kept_files().empty());
    // The same program with arguments is refused by the shell scope, while the call without
    // arguments below runs and resolves with a numeric exit code.
    EXPECT_EQ(calls[3], (json{{"rejected", "program not allowed on the configured shell scope: binaries/ffmpeg"}}));
    ASSERT_TRUE(calls[4].contains("resolved")) << calls[4].dump();
    EXPECT_TRUE(calls[4]["resolved"]["code"].is_number()) << calls[4].dump();
}

}  // namespace
}  // namespace reelkeeper::test
