#include <gtest/gtest.h>

#include <algorithm>

#include <shell/path_scope.h>

#include "dialog_request.h"

namespace {

using namespace shell::plugins::dialog;
using shell::Json;

TEST(DialogRequest, ReadsTheChooserOptions) {
    auto folder = chooser_request("open", Json{{"options", {{"directory", true}, {"defaultPath", "/v/clips"}}}});
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->chooser, Chooser::open_folder);
    EXPECT_EQ(folder->default_path, "/v/clips");
    EXPECT_FALSE(folder->multiple);

    auto files = chooser_request("open", Json{{"options", {{"multiple", true}, {"filters", {{{"name", "Clips"}, {"extensions", {"mp4"}}}}}}}});
    ASSERT_TRUE(files);
    EXPECT_EQ(files->chooser, Chooser::open_file);
    EXPECT_TRUE(files->multiple);
    ASSERT_EQ(files->filters.size(), 1u);
    EXPECT_EQ(files->filters[0].extensions, std::vector<std::string>{"mp4"});

    auto save = chooser_request("save", Json{{"options", {{"directory", true}, {"multiple", true}}}});
    ASSERT_TRUE(save);
    EXPECT_EQ(save->chooser, Chooser::save_file);
    EXPECT_FALSE(save->multiple);

    EXPECT_EQ(chooser_request("open", Json{{"options", 3}}).error(),
              "invalid args `options` for command `open`: invalid type, expected a map");
    EXPECT_TRUE(chooser_request("open", Json::object()));
}

TEST(DialogRequest, ReadsTheMessage) {
    auto message = message_request(Json{{"message", "Fertig"}, {"title", "Reelkeeper"}, {"kind", "warning"}});
    ASSERT_TRUE(message);
    EXPECT_EQ(message->message, "Fertig");
    EXPECT_EQ(message->title, "Reelkeeper");
    EXPECT_EQ(message->kind, MessageKind::warning);
    EXPECT_EQ(message_request(Json::object()).error(), "invalid args `message` for command `message`: command message missing required key message");
}

bool scope_has(const std::string& folder) {
    const auto added = shell::added_fs_folders().list();
    return std::ranges::find(added, std::filesystem::path(folder)) != added.end();
}

TEST(DialogAnswer, NullOnCancelAndAPickedFolderJoinsTheScope) {
    const ChooserRequest folder{Chooser::open_folder, {}, "/v", false, {}};
    EXPECT_EQ(chooser_answer(folder, {}), Json());
    EXPECT_EQ(chooser_answer(folder, {"/picked/folder"}), Json("/picked/folder"));
    EXPECT_TRUE(scope_has("/picked/folder"));

    const ChooserRequest files{Chooser::open_file, {}, {}, true, {}};
    EXPECT_EQ(chooser_answer(files, {"/picked/a.mp4", "/picked/b.mp4"}), Json({"/picked/a.mp4", "/picked/b.mp4"}));
    EXPECT_FALSE(scope_has("/picked/a.mp4"));
}

}  // namespace
