/*
 * Exercises the store plugin, which keeps JSON key-value stores backed by files under a data
 * folder, through the same commands a page sends. Each test gets a fresh temporary root from
 * mkdtemp. The plugin's data folder is a "data" subfolder that does not exist yet, so tests can
 * check what reaches the disk and when. A store is opened with "load", which answers a resource id
 * that every later command names. Closing goes through the resources module on the app's resource
 * table rather than through the plugin. The helpers value_of and error_of record a failure when
 * the answer is of the other kind, so every call through them also asserts its outcome.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <shell/store_plugin.h>

#include "detail/resources_module.h"
#include "fake_app.h"
#include "plugin_call.h"

namespace {

namespace fs = std::filesystem;
using reelkeeper::test::call_plugin;
using reelkeeper::test::CallAnswer;
using reelkeeper::test::FakeApp;
using shell::Json;

// Reads in binary mode so comparisons see the exact bytes, including the absence of a trailing
// newline after the JSON.
std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class StorePluginTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, which is why it gets the string's own buffer. data_ is
    // not created here, so tests can tell whether loading or saving made it.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "store-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        data_ = root_ / "data";
        // The plugin is given its data folder here and initialized against the fake app before any
        // command reaches it; the plugin built without one in the last test shows the other case.
        plugin_ = std::make_unique<shell::plugins::StorePlugin>(data_);
        plugin_->initialize(*app_);
    }
    void TearDown() override { fs::remove_all(root_); }

    CallAnswer call(const std::string& command, Json args) {
        return call_plugin(*plugin_, app_, command, std::move(args));
    }
    // On failure the test goes on with a null Json, so one failing command does not stop the
    // checks that follow.
    Json value_of(const std::string& command, Json args) {
        auto answer = call(command, std::move(args));
        EXPECT_TRUE(answer.ok()) << command << ": " << answer.error.value_or("");
        return answer.value.value_or(Json());
    }
    // On success the test goes on with an empty string, which no expected error text equals.
    std::string error_of(const std::string& command, Json args) {
        auto answer = call(command, std::move(args));
        EXPECT_FALSE(answer.ok()) << command << " answered " << answer.value.value_or(Json()).dump();
        return answer.error.value_or("");
    }
    Json load(const std::string& path) { return value_of("load", {{"path", path}}); }

    fs::path root_;
    fs::path data_;
    std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
    std::unique_ptr<shell::plugins::StorePlugin> plugin_;
};

// "get" answers a pair [value, found], so an absent key is told apart from a stored null by the
// second element.
TEST_F(StorePluginTest, MissingFileIsAnEmptyStoreAndSaveCreatesItWithTwoSpaceJson) {
    const Json rid = load("settings.json");
    ASSERT_TRUE(rid.is_number_unsigned());
    EXPECT_EQ(value_of("length", {{"rid", rid}}), 0);
    EXPECT_EQ(value_of("get", {{"rid", rid}, {"key", "settings"}}), Json::parse("[null, false]"));
    // Loading a missing file must not create the data folder; only "save" touches the disk.
    EXPECT_FALSE(fs::exists(data_)) << "loading alone writes nothing";

    const Json settings = Json::parse(R"({"bitrateKbps": 8000, "hotkey": "Alt+C", "monitorIndex": null})");
    EXPECT_EQ(value_of("set", {{"rid", rid}, {"key", "settings"}, {"value", settings}}), nullptr);
    EXPECT_EQ(value_of("save", {{"rid", rid}}), nullptr);

    // The saved file uses two-space indentation, keeps the keys of the nested object in the order
    // given, and has no trailing newline.
    EXPECT_EQ(file_text(data_ / "settings.json"),
              "{\n"
              "  \"settings\": {\n"
              "    \"bitrateKbps\": 8000,\n"
              "    \"hotkey\": \"Alt+C\",\n"
              "    \"monitorIndex\": null\n"
              "  }\n"
              "}");
    // Exactly one entry in the data folder after "save" means nothing beside the store file
    // remains there.
    EXPECT_EQ(std::distance(fs::directory_iterator(data_), fs::directory_iterator()), 1) << "no temporary file left";
    EXPECT_EQ(value_of("get", {{"rid", rid}, {"key", "settings"}}), Json::array({settings, true}));
}

// Saving creates every missing folder of a nested path. A key set to null is reported as found,
// [null, true], unlike the absent key in the previous test.
TEST_F(StorePluginTest, SaveCreatesMissingFoldersAndAStoredNullStillExists) {
    const Json rid = load("nested/deeper/store.json");
    value_of("set", {{"rid", rid}, {"key", "k"}, {"value", nullptr}});
    value_of("save", {{"rid", rid}});
    EXPECT_EQ(file_text(data_ / "nested" / "deeper" / "store.json"), "{\n  \"k\": null\n}");
    EXPECT_EQ(value_of("get", {{"rid", rid}, {"key", "k"}}), Json::parse("[null, true]"));
}

// Keys keep the order of their first insertion: setting "alpha" again changes its value but not
// its place. "delete" answers whether something was removed, so a second delete of the same key
// gives false.
TEST_F(StorePluginTest, EntriesKeepTheirOrderThroughEveryQuery) {
    const Json rid = load("s.json");
    for (const char* key : {"zeta", "alpha", "mid"}) value_of("set", {{"rid", rid}, {"key", key}, {"value", key}});
    value_of("set", {{"rid", rid}, {"key", "alpha"}, {"value", 2}});

    EXPECT_EQ(value_of("keys", {{"rid", rid}}), Json::parse(R"(["zeta", "alpha", "mid"])"));
    EXPECT_EQ(value_of("values", {{"rid", rid}}), Json::parse(R"(["zeta", 2, "mid"])"));
    EXPECT_EQ(value_of("entries", {{"rid", rid}}), Json::parse(R"([["zeta", "zeta"], ["alpha", 2], ["mid", "mid"]])"));
    EXPECT_EQ(value_of("length", {{"rid", rid}}), 3);
    EXPECT_EQ(value_of("has", {{"rid", rid}, {"key", "mid"}}), true);
    EXPECT_EQ(value_of("delete", {{"rid", rid}, {"key", "mid"}}), true);
    EXPECT_EQ(value_of("delete", {{"rid", rid}, {"key", "mid"}}), false);
    EXPECT_EQ(value_of("has", {{"rid", rid}, {"key", "mid"}}), false);
    value_of("clear", {{"rid", rid}});
    EXPECT_EQ(value_of("entries", {{"rid", rid}}), Json::array());
}

// Defaults fill a store whose file is missing. "reset" goes back to exactly the defaults, dropping
// "b". An option the plugin does not know fails the load, and the message names it.
TEST_F(StorePluginTest, DefaultsFillAStoreWithoutFileAndComeBackOnReset) {
    const Json rid = value_of("load", {{"path", "d.json"}, {"options", {{"defaults", {{"a", 1}}}}}});
    EXPECT_EQ(value_of("get", {{"rid", rid}, {"key", "a"}}), Json::parse("[1, true]"));
    value_of("set", {{"rid", rid}, {"key", "b"}, {"value", 2}});
    value_of("reset", {{"rid", rid}});
    EXPECT_EQ(value_of("entries", {{"rid", rid}}), Json::parse(R"([["a", 1]])"));
    EXPECT_EQ(error_of("load", {{"path", "e.json"}, {"options", {{"autoSave", true}}}}),
              "invalid args `options` for command `load`: unknown option `autoSave`");
}

// "reload" replaces the store's contents with what the file now holds. Once the file is gone,
// reload empties the store; this store was loaded without defaults.
TEST_F(StorePluginTest, ReloadReadsTheFileAgain) {
    const Json rid = load("r.json");
    value_of("set", {{"rid", rid}, {"key", "old"}, {"value", 1}});
    value_of("save", {{"rid", rid}});
    std::ofstream(data_ / "r.json") << R"({"fresh": [1, 2]})";
    value_of("reload", {{"rid", rid}});
    EXPECT_EQ(value_of("entries", {{"rid", rid}}), Json::parse(R"([["fresh", [1, 2]]])"));

    fs::remove(data_ / "r.json");
    value_of("reload", {{"rid", rid}});
    EXPECT_EQ(value_of("length", {{"rid", rid}}), 0);
}

// "get_store" answers null until a path is loaded. "./one.json" resolves to the same store and id.
TEST_F(StorePluginTest, OneOpenStorePerFileUntilThePageClosesIt) {
    EXPECT_EQ(value_of("get_store", {{"path", "one.json"}}), nullptr);
    const Json rid = load("one.json");
    EXPECT_EQ(load("./one.json"), rid);
    EXPECT_EQ(value_of("get_store", {{"path", "one.json"}}), rid);

    shell::detail::ResourcesModule resources(app_->resources());
    // Closing through the resources module ends the store for the plugin too. A second close fails
    // because the id no longer exists in the table.
    EXPECT_EQ(call_plugin(resources, app_, "close", Json{{"rid", rid}}).value, Json(nullptr));
    EXPECT_EQ(error_of("get", {{"rid", rid}, {"key", "k"}}), "store " + rid.dump() + " is not open");
    EXPECT_EQ(call_plugin(resources, app_, "close", Json{{"rid", rid}}).error,
              "resource " + rid.dump() + " does not exist");
    EXPECT_EQ(value_of("get_store", {{"path", "one.json"}}), nullptr);

    const Json again = load("one.json");
    // After the close, loading the same file again opens a new store with a new id.
    EXPECT_NE(again, rid) << "a closed number is never handed out again";
}

// Forty sets and forty saves are sent alternately without waiting for each answer. The file must
// end with 39, the value of the last set, so no earlier save may land after a later one.
TEST_F(StorePluginTest, QuickSavesEndWithTheLastChangeOnDisk) {
    const Json rid = load("quick.json");
    std::vector<std::shared_ptr<reelkeeper::test::ReplyRecorder>> answers;
    for (int i = 0; i < 40; ++i) {
        answers.push_back(
            reelkeeper::test::send_to_plugin(*plugin_, app_, "set", Json{{"rid", rid}, {"key", "n"}, {"value", i}}));
        answers.push_back(reelkeeper::test::send_to_plugin(*plugin_, app_, "save", Json{{"rid", rid}}));
    }
    for (const auto& answer : answers) EXPECT_TRUE(reelkeeper::test::wait_for_answer(*answer).ok());
    EXPECT_EQ(file_text(data_ / "quick.json"), "{\n  \"n\": 39\n}");
}

// data/link.json is a symbolic link to a file outside the data folder. Saving must leave that file
// as it was and put a regular file with the store's contents in the link's place.
TEST_F(StorePluginTest, SaveReplacesAPlantedSymlinkInsteadOfWritingThroughIt) {
    fs::create_directories(data_);
    std::ofstream(root_ / "outside.txt") << "{}";
    fs::create_symlink(root_ / "outside.txt", data_ / "link.json");
    const Json rid = load("link.json");
    value_of("set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
    value_of("save", {{"rid", rid}});
    EXPECT_EQ(file_text(root_ / "outside.txt"), "{}");
    EXPECT_FALSE(fs::is_symlink(data_ / "link.json"));
    EXPECT_EQ(file_text(data_ / "link.json"), "{\n  \"k\": 1\n}");
}

TEST_F(StorePluginTest, NamesThatLeaveTheDataFolderAreRefused) {
    // Covers climbing out through "..", also after a subfolder, an absolute path, an empty name, a
    // folder name and the folder itself. The refused name is repeated verbatim in the message.
    for (const char* name : {"../settings.json", "a/../../settings.json", "/etc/settings.json", "", "dir/", "."}) {
        EXPECT_EQ(error_of("load", {{"path", name}}),
                  std::string("store path must lie inside the app data folder: ") + name);
    }
    EXPECT_FALSE(fs::exists(root_ / "settings.json"));
}

// Loading a path whose parent is a regular file fails with the system's own text. Saving a store
// whose folder was replaced by a file fails the same way.
TEST_F(StorePluginTest, FailuresAreTheSystemsTextOrTheFilesFault) {
    fs::create_directories(data_);
    std::ofstream(data_ / "blocker") << "";
    EXPECT_EQ(error_of("load", {{"path", "blocker/s.json"}}), "Not a directory (os error 20)");
    // A store the page holds is read again as it is: a damaged file is an error there.
    const Json open = load("broken.json");
    std::ofstream(data_ / "broken.json") << "{ not json";
    EXPECT_EQ(error_of("reload", {{"rid", open}}),
              "store file " + (data_ / "broken.json").string() + " is not valid JSON");
    std::ofstream(data_ / "broken.json") << "[1, 2]";
    EXPECT_EQ(error_of("reload", {{"rid", open}}),
              "store file " + (data_ / "broken.json").string() + " does not hold a JSON object");

    const Json rid = load("sub/s.json");
    std::ofstream(data_ / "sub") << "";  // a file where the folder should be
    EXPECT_EQ(error_of("save", {{"rid", rid}}), "Not a directory (os error 20)");
}

// A file that holds no JSON object opens as an empty store; the file is kept aside byte for byte
// under a name that says so, and a second damaged file never replaces the first.
TEST_F(StorePluginTest, ADamagedFileIsKeptAsideAndTheStoreOpensWithTheDefaults) {
    // Five contents that are not a JSON object: a cut-off object, an empty file, an array, a
    // string, and bytes that are not text.
    fs::create_directories(data_);
    std::vector<fs::path> kept;
    for (const std::string& content :
         std::vector<std::string>{"{\"settings\": {\"hotkey\"", "", "[1, 2]", "\"text\"", std::string("\0\xff{", 3)}) {
        SCOPED_TRACE(content);
        std::ofstream(data_ / "settings.json", std::ios::binary) << content;
        const Json rid = value_of("load", {{"path", "settings.json"}, {"options", {{"defaults", {{"a", 1}}}}}});
        EXPECT_EQ(value_of("entries", {{"rid", rid}}), Json::parse(R"([["a", 1]])"));
        // "kept_aside" names the file the damaged content was moved to. It must sit in the data
        // folder under a name starting with "settings.json.defekt-", hold the same bytes, and
        // leave no settings.json behind.
        const Json aside = value_of("kept_aside", {{"rid", rid}});
        ASSERT_TRUE(aside.is_string());
        EXPECT_EQ(fs::path(aside.get<std::string>()).parent_path(), data_);
        EXPECT_TRUE(fs::path(aside.get<std::string>()).filename().string().starts_with("settings.json.defekt-"))
            << aside;
        EXPECT_EQ(file_text(aside.get<std::string>()), content);
        EXPECT_FALSE(fs::exists(data_ / "settings.json"));
        kept.emplace_back(aside.get<std::string>());
        // The store is closed each round. Otherwise the next "load" would answer the store already
        // open for this path instead of reading the new damaged file.
        shell::detail::ResourcesModule resources(app_->resources());
        EXPECT_EQ(call_plugin(resources, app_, "close", Json{{"rid", rid}}).value, Json(nullptr));
    }
    // Equal counts mean each round kept its content under a name of its own.
    EXPECT_EQ(std::set<fs::path>(kept.begin(), kept.end()).size(), kept.size()) << "a kept file was replaced";
    // A valid file is the store, and nothing is kept aside.
    std::ofstream(data_ / "settings.json") << R"({"b": 2})";
    const Json rid = load("settings.json");
    EXPECT_EQ(value_of("kept_aside", {{"rid", rid}}), nullptr);
    EXPECT_EQ(value_of("get", {{"rid", rid}, {"key", "b"}}), Json::parse("[2, true]"));
}

// Argument errors name the argument and the command. A well-formed id of a store that is not open
// gets its own message, and an unknown command answers "not handled".
TEST_F(StorePluginTest, ArgumentsAreCheckedByName) {
    const Json rid = load("a.json");
    EXPECT_EQ(error_of("load", Json::object()),
              "invalid args `path` for command `load`: command load missing required key path");
    EXPECT_EQ(error_of("get", {{"rid", "x"}, {"key", "k"}}),
              "invalid args `rid` for command `get`: expected a resource id");
    EXPECT_EQ(error_of("set", {{"rid", rid}, {"key", "k"}}),
              "invalid args `value` for command `set`: command set missing required key value");
    EXPECT_EQ(error_of("has", {{"rid", 999999}, {"key", "k"}}), "store 999999 is not open");
    EXPECT_EQ(call("unknown", Json::object()).error, "not handled");
}

// Every kind of failure the page can meet, with the exact text it reads.
TEST_F(StorePluginTest, FailureTextsThePageReceives) {
    // Builds the states the table below needs: "blocker" is a file where a folder is expected,
    // "open" is a store whose file will be damaged, and "gone" is a store whose folder becomes a
    // file.
    fs::create_directories(data_);
    std::ofstream(data_ / "blocker") << "";
    const Json open = load("broken.json");
    const Json gone = load("sub/s.json");
    std::ofstream(data_ / "sub") << "";  // a file where the folder should be
    const std::string broken = (data_ / "broken.json").string();
    // content is written to broken.json just before its case runs. The two reload cases therefore
    // each see their own damage, in table order.
    const struct {
        const char* command;
        Json args;
        const char* content;  // written to broken.json first, when set
        std::string text;
    } cases[] = {
        {"load", {{"path", "blocker/s.json"}}, nullptr, "Not a directory (os error 20)"},
        {"save", {{"rid", gone}}, nullptr, "Not a directory (os error 20)"},
        {"reload", {{"rid", open}}, "{ not json", "store file " + broken + " is not valid JSON"},
        {"reload", {{"rid", open}}, "[1, 2]", "store file " + broken + " does not hold a JSON object"},
        {"load", {{"path", "../s.json"}}, nullptr, "store path must lie inside the app data folder: ../s.json"},
        {"get_store",
         {{"path", "/etc/s.json"}},
         nullptr,
         "store path must lie inside the app data folder: /etc/s.json"},
        {"load", Json::object(), nullptr,
         "invalid args `path` for command `load`: command load missing required key path"},
        {"load",
         {{"path", "a.json"}, {"options", {{"autoSave", true}}}},
         nullptr,
         "invalid args `options` for command `load`: unknown option `autoSave`"},
        {"load",
         {{"path", "a.json"}, {"options", {{"defaults", 1}}}},
         nullptr,
         "invalid args `options` for command `load`: `defaults` must be an object"},
        {"get", {{"rid", "x"}, {"key", "k"}}, nullptr, "invalid args `rid` for command `get`: expected a resource id"},
        {"get", {{"rid", open}}, nullptr, "invalid args `key` for command `get`: command get missing required key key"},
        {"set",
         {{"rid", open}, {"key", "k"}},
         nullptr,
         "invalid args `value` for command `set`: command set missing required key value"},
        {"has", {{"rid", 999999}, {"key", "k"}}, nullptr, "store 999999 is not open"},
        {"save", {{"rid", 999999}}, nullptr, "store 999999 is not open"},
    };
    for (const auto& c : cases) {
        if (c.content != nullptr) std::ofstream(data_ / "broken.json") << c.content;
        EXPECT_EQ(error_of(c.command, c.args), c.text) << c.command << " " << c.args.dump();
    }
    // Without an identifier there is no app data folder to keep a store in.
    shell::plugins::StorePlugin homeless;
    homeless.initialize(*app_);
    // Both commands that take a path give the same message when the plugin was built without a
    // data folder.
    for (const char* command : {"load", "get_store"})
        EXPECT_EQ(call_plugin(homeless, app_, command, {{"path", "s.json"}}).error, "the app data folder is unknown")
            << command;
}

}  // namespace
