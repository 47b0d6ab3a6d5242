/*
 * Tests the dialog plugin's parts. chooser_request and message_request turn page arguments into
 * typed requests or exact error texts. chooser_answer turns the paths a user picked into the JSON
 * answer and adds picked folders to the scope. PickedFolders saves those folders to a file, and
 * restore_into reads them back on a later run. The last test drives the whole plugin through a
 * fake app to pin the refusal texts. scope_has reads the process-wide added_fs_folders(), so a
 * folder added in one test stays there for the tests after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <shell/path_scope.h>
#include <shell/plugins.h>

#include "dialog_request.h"
#include "fake_app.h"
#include "plugin_call.h"

namespace {

using namespace shell::plugins::dialog;
using shell::Json;
namespace fs = std::filesystem;

TEST(DialogRequest, ReadsTheChooserOptions) {
    // directory set to true selects the folder chooser, and multiple reads false when it is
    // absent.
    auto folder = chooser_request("open", Json{{"options", {{"directory", true}, {"defaultPath", "/v/clips"}}}});
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->chooser, Chooser::open_folder);
    EXPECT_EQ(folder->default_path, "/v/clips");
    EXPECT_FALSE(folder->multiple);

    // Filters arrive as a list of objects with a name and an extension list; without directory,
    // open selects the file chooser.
    auto files = chooser_request(
        "open", Json{{"options", {{"multiple", true}, {"filters", {{{"name", "Clips"}, {"extensions", {"mp4"}}}}}}}});
    ASSERT_TRUE(files);
    EXPECT_EQ(files->chooser, Chooser::open_file);
    EXPECT_TRUE(files->multiple);
    ASSERT_EQ(files->filters.size(), 1u);
    EXPECT_EQ(files->filters[0].extensions, std::vector<std::string>{"mp4"});

    // Here save ignores both directory and multiple: the chooser stays save_file and multiple
    // reads false.
    auto save = chooser_request("save", Json{{"options", {{"directory", true}, {"multiple", true}}}});
    ASSERT_TRUE(save);
    EXPECT_EQ(save->chooser, Chooser::save_file);
    EXPECT_FALSE(save->multiple);

    // options must be a map when it is present, but a payload without options is accepted.
    EXPECT_EQ(chooser_request("open", Json{{"options", 3}}).error().text(),
              "invalid args `options` for command `open`: invalid type, expected a map");
    EXPECT_TRUE(chooser_request("open", Json::object()));
}

TEST(DialogRequest, ReadsTheMessage) {
    auto message = message_request(Json{{"message", "Fertig"}, {"title", "Reelkeeper"}, {"kind", "warning"}});
    ASSERT_TRUE(message);
    EXPECT_EQ(message->message, "Fertig");
    EXPECT_EQ(message->title, "Reelkeeper");
    EXPECT_EQ(message->kind, MessageKind::warning);
    // message is the one required key in this test; title and kind may be left out, and its
    // absence gives the reader's missing-key text.
    EXPECT_EQ(message_request(Json::object()).error().text(),
              "invalid args `message` for command `message`: command message missing required key message");
}

// Looks in the process-wide added-folder list, which chooser_answer fills when it is called
// without a PickedFolders.
bool scope_has(const std::string& folder) {
    const auto added = shell::added_fs_folders().list();
    return std::ranges::find(added, std::filesystem::path(folder)) != added.end();
}

TEST(DialogAnswer, NullOnCancelAndAPickedFolderJoinsTheScope) {
    const ChooserRequest folder{Chooser::open_folder, {}, "/v", false, {}};
    // A cancel, given as an empty pick, answers JSON null. A single folder answers a plain string,
    // not a one-element array, and that folder joins the scope.
    EXPECT_EQ(chooser_answer(folder, {}), Json());
    EXPECT_EQ(chooser_answer(folder, {"/picked/folder"}), Json("/picked/folder"));
    EXPECT_TRUE(scope_has("/picked/folder"));

    const ChooserRequest files{Chooser::open_file, {}, {}, true, {}};
    // Several files answer an array, and picked files, unlike folders, are not added to the scope.
    EXPECT_EQ(chooser_answer(files, {"/picked/a.mp4", "/picked/b.mp4"}), Json({"/picked/a.mp4", "/picked/b.mp4"}));
    EXPECT_FALSE(scope_has("/picked/a.mp4"));
}

// Removes anything an earlier run left behind, so each test starts from an empty folder under the
// gtest temporary directory.
fs::path fresh_folder(const std::string& name) {
    const fs::path folder = fs::path(::testing::TempDir()) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

TEST(PickedFolders, AFolderPickedInTheDialogIsStillInTheScopeAfterARestart) {
    const fs::path root = fresh_folder("picked-folders-restart");
    // The data folder is not created here, so saving has to create it for the restore below to
    // find anything.
    const fs::path file = root / "data" / PickedFolders::file_name;
    const fs::path clips = root / "Clips elsewhere";
    fs::create_directories(clips);
    std::ofstream(clips / "MarrowFin-Clip_1.mp4") << "clip";
    const ChooserRequest folder{Chooser::open_folder, {}, {}, false, {}};
    const ChooserRequest file_pick{Chooser::open_file, {}, {}, false, {}};
    {
        // The picks object lives only inside this block, so it is gone before the restart reads
        // the file.
        PickedFolders picks(file);
        EXPECT_EQ(chooser_answer(folder, {clips.string()}, &picks), Json(clips.string()));
        // Picking the same folder again and picking a file must both leave the saved list
        // unchanged, as the restart check shows.
        chooser_answer(folder, {clips.string()}, &picks);
        chooser_answer(file_pick, {(clips / "MarrowFin-Clip_1.mp4").string()}, &picks);
    }
    // The next run starts with nothing added and restores what the file kept.
    shell::AddedFolders after_restart;
    PickedFolders(file).restore_into(after_restart);
    EXPECT_EQ(after_restart.list(), std::vector<fs::path>{clips}) << "the folder once, and no picked file";
    const shell::PathScope scope(Json::array({{{"path", "$VIDEO/**"}}}), Json::array(),
                                 {"com.marrowfin.reelkeeper.test", {}}, after_restart.list());
    EXPECT_TRUE(scope.check((clips / "MarrowFin-Clip_1.mp4").string()));
}

TEST(PickedFolders, RestoresOnlyAbsoluteFoldersOfAReadableList) {
    const fs::path root = fresh_folder("picked-folders-list");
    const fs::path file = root / PickedFolders::file_name;
    // Each case pairs a list text with the folders restore_into should keep. Relative paths,
    // numbers and null are dropped. Text that is not JSON, a top-level array, or a folders value
    // that is not an array restores nothing.
    const std::vector<std::pair<std::string, std::vector<fs::path>>> cases = {
        {R"({"folders": ["/v/a", "relative", 3, null, "/v/b"]})", {"/v/a", "/v/b"}},
        {"not json", {}},
        {R"(["/v/a"])", {}},
        {R"({"folders": "/v/a"})", {}},
    };
    for (const auto& [text, expected] : cases) {
        std::ofstream(file, std::ios::trunc) << text;
        shell::AddedFolders scope;
        PickedFolders(file).restore_into(scope);
        EXPECT_EQ(scope.list(), expected) << text;
    }
    shell::AddedFolders none;
    // A list file that does not exist restores nothing and throws nothing.
    PickedFolders(root / "missing.json").restore_into(none);
    EXPECT_TRUE(none.list().empty());
}

// What the page reads when the dialog plugin refuses a call; it refuses before any dialog is shown.
TEST(DialogPlugin, FailureTextsThePageReceives) {
    auto app = std::make_shared<reelkeeper::test::FakeApp>();
    auto plugin = shell::plugins::make_dialog();
    const struct {
        const char* command;
        shell::InvokePayload payload;
        std::string text;
    } cases[] = {
        {"open", Json{{"options", 3}}, "invalid args `options` for command `open`: invalid type, expected a map"},
        {"save", Json{{"options", "x"}}, "invalid args `options` for command `save`: invalid type, expected a map"},
        {"open", shell::Bytes{1, 2},
         "invalid args `options` for command `open`: expected an object of arguments, got bytes"},
        {"message", Json::object(),
         "invalid args `message` for command `message`: command message missing required key message"},
        {"message", Json{{"message", 1}},
         "invalid args `message` for command `message`: invalid type, expected a string"},
        {"message", Json{{"message", "Fertig"}, {"title", 2}},
         "invalid args `title` for command `message`: invalid type, expected a string"},
        {"message", Json{{"message", "Fertig"}, {"kind", true}},
         "invalid args `kind` for command `message`: invalid type, expected a string"},
        {"message", Json{{"message", "Fertig"}, {"okButtonLabel", 5}},
         "invalid args `okButtonLabel` for command `message`: invalid type, expected a string"},
    };
    for (const auto& c : cases) {
        // The call carries the name the page would send, plugin:dialog| plus the command. handle
        // returns true even for a call it refuses, because the command is the plugin's own.
        auto call = reelkeeper::test::recorded_call(app, std::string("plugin:dialog|") + c.command, c.payload);
        ASSERT_TRUE(plugin->handle(c.command, call.invoke)) << c.command;
        // The refusal comes back as the reply's error text; wait_for_answer blocks until the
        // plugin has answered.
        EXPECT_EQ(reelkeeper::test::wait_for_answer(*call.reply).error, c.text) << c.command;
    }
}

}  // namespace
