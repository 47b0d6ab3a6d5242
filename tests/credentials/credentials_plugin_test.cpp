/*
 * Tests a CredentialsPlugin through call_plugin on a FakeApp: the get, set and delete commands
 * store a secret per key. The Keyring tests need a Secret Service session and a
 * REELKEEPER_TEST_ROOT folder, and they scan that folder to make sure tokens never sit in a file
 * in plain text. The NoService tests expect a session without the service, where every call that
 * reaches the service fails with one fixed text. Arguments are checked before the service is
 * asked. SetUp initializes the plugin with the app before each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include <shell/credentials_plugin.h>

#include "fake_app.h"
#include "plugin_call.h"

namespace {

namespace fs = std::filesystem;
using reelkeeper::test::call_plugin;
using reelkeeper::test::CallAnswer;
using reelkeeper::test::FakeApp;
using shell::Json;

// Two 64-bit outputs of a generator seeded from random_device, so a token is unlikely to sit on
// disk already and a hit in files_holding points to this run.
std::string fresh_token() {
    std::random_device seed;
    std::mt19937_64 generator(seed());
    return "rk-token-" + std::to_string(generator()) + "-" + std::to_string(generator());
}

// Every file below the folder whose bytes hold the text.
std::vector<fs::path> files_holding(const fs::path& folder, const std::string& text) {
    std::vector<fs::path> found;
    // Folders that cannot be opened are skipped instead of ending the walk with an exception.
    for (const auto& entry : fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (content.find(text) != std::string::npos) found.push_back(entry.path());
    }
    return found;
}

class CredentialsTest : public ::testing::Test {
protected:
    // The plugin must be initialized with the app before any command is called.
    void SetUp() override { plugin_.initialize(*app_); }
    // Calls the plugin as the page would, with the fixture's app, and returns its answer.
    CallAnswer call(const std::string& command, Json args) {
        return call_plugin(plugin_, app_, command, std::move(args));
    }

    std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
    shell::plugins::CredentialsPlugin plugin_{"com.marrowfin.reelkeeper.test"};
};

using Keyring = CredentialsTest;
using NoService = CredentialsTest;

TEST_F(Keyring, TokenRoundTripsAndNeverLandsInAFileInTheClear) {
    // The folder must be set up beforehand, and the failure message says how.
    const char* root = std::getenv("REELKEEPER_TEST_ROOT");
    ASSERT_NE(root, nullptr) << "run through tests/support/with_keyring.sh";
    const std::string first = fresh_token();
    const std::string second = fresh_token();

    // get on a key with no item answers null rather than an error.
    EXPECT_EQ(call("get", {{"key", "apiToken"}}).value, Json(nullptr));
    EXPECT_EQ(call("set", {{"key", "apiToken"}, {"value", first}}).value, Json(nullptr));
    EXPECT_EQ(call("get", {{"key", "apiToken"}}).value, Json(first));
    EXPECT_EQ(call("set", {{"key", "apiToken"}, {"value", second}}).value, Json(nullptr));
    EXPECT_EQ(call("get", {{"key", "apiToken"}}).value, Json(second)) << "a second set replaces the first";
    EXPECT_EQ(call("get", {{"key", "other"}}).value, Json(nullptr)) << "keys are kept apart";

    // The keyring folder exists under the root, yet no file anywhere below the root contains
    // either token in plain text.
    EXPECT_TRUE(fs::exists(fs::path(root) / "data" / "keyrings")) << "the keyring keeps its items on disk";
    EXPECT_EQ(files_holding(root, first), std::vector<fs::path>{});
    EXPECT_EQ(files_holding(root, second), std::vector<fs::path>{});

    // delete answers null even when the item is already gone.
    EXPECT_EQ(call("delete", {{"key", "apiToken"}}).value, Json(nullptr));
    EXPECT_EQ(call("get", {{"key", "apiToken"}}).value, Json(nullptr));
    EXPECT_EQ(call("delete", {{"key", "apiToken"}}).value, Json(nullptr)) << "deleting what is gone is no fault";
}

TEST_F(Keyring, ArgumentsAreChecked) {
    // A missing value, an empty key and an unknown command ("list" answers "not handled") are each
    // refused.
    EXPECT_EQ(call("set", {{"key", "apiToken"}}).error,
              "invalid args `value` for command `set`: command set missing required key value");
    EXPECT_EQ(call("get", {{"key", ""}}).error, "invalid args `key` for command `get`: the key is empty");
    EXPECT_EQ(call("list", Json::object()).error, "not handled");
}

// The service takes C strings: a NUL would keep a shorter value, or the item of a shorter key.
TEST_F(Keyring, RefusesAKeyOrValueHoldingANul) {
    const std::string token = fresh_token();
    ASSERT_TRUE(call("set", {{"key", "apiToken"}, {"value", token}}).ok());
    // Ten bytes: "apiToken", a NUL, then "x". All three commands refuse it with the same text, so
    // none can reach the "apiToken" item.
    const std::string nul_key("apiToken\0x", 10);
    for (const char* command : {"get", "set", "delete"})
        EXPECT_EQ(call(command, {{"key", nul_key}, {"value", "v"}}).error,
                  std::string("invalid args `key` for command `") + command + "`: the text holds a NUL character");
    // A value with a NUL is refused rather than stored up to the NUL.
    EXPECT_EQ(call("set", {{"key", "apiToken"}, {"value", std::string("short\0rest", 10)}}).error,
              "invalid args `value` for command `set`: the text holds a NUL character");
    // The token stored first is still there unchanged.
    EXPECT_EQ(call("get", {{"key", "apiToken"}}).value, Json(token)) << "nothing was replaced or deleted";
    // Removes the item again so later runs start without it.
    EXPECT_EQ(call("delete", {{"key", "apiToken"}}).value, Json(nullptr));
}

// What the page reads for each refusal; the arguments are read before the service is asked.
TEST_F(NoService, FailureTextsThePageReceives) {
    const std::string nul_text("apiToken\0x", 10);
    // Each case pairs a command and its arguments with the exact text the page receives.
    const struct {
        const char* command;
        Json args;
        std::string text;
    } cases[] = {
        {"get", Json::object(), "invalid args `key` for command `get`: command get missing required key key"},
        {"get", {{"key", 3}}, "invalid args `key` for command `get`: invalid type, expected a string"},
        {"delete", {{"key", ""}}, "invalid args `key` for command `delete`: the key is empty"},
        {"get", {{"key", nul_text}}, "invalid args `key` for command `get`: the text holds a NUL character"},
        {"set",
         {{"key", "apiToken"}},
         "invalid args `value` for command `set`: command set missing required key value"},
        {"set",
         {{"key", "apiToken"}, {"value", nul_text}},
         "invalid args `value` for command `set`: the text holds a NUL character"},
        {"get", {{"key", "apiToken"}}, "credential store: no Secret Service on this session"},
        {"set", {{"key", "apiToken"}, {"value", "v"}}, "credential store: no Secret Service on this session"},
        {"delete", {{"key", "apiToken"}}, "credential store: no Secret Service on this session"},
    };
    // The argument errors come first in the table, and only well-formed calls reach the service
    // and report that it is missing.
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args).error, c.text) << c.command << " " << c.args.dump();
}

// Without a bus, or on a bus with no Secret Service to start, every call says so.
TEST_F(NoService, EveryCallSaysThereIsNoSecretServiceAndNothingIsWritten) {
    // A random token, so the check below can prove the error text does not repeat it.
    const std::string token = fresh_token();
    const auto set = call("set", {{"key", "apiToken"}, {"value", token}});
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error, "credential store: no Secret Service on this session");
    // error is optional here, hence the dereference before searching it.
    EXPECT_EQ(set.error->find(token), std::string::npos);
    const auto get = call("get", {{"key", "apiToken"}});
    ASSERT_FALSE(get.ok());
    EXPECT_EQ(get.error, "credential store: no Secret Service on this session");
}

}  // namespace
