/*
 * Tests PathModule's handling of plugin:path commands. call_path builds a FakeApp with a fixed
 * program path and identifier, records one call and expects the module to take it and answer
 * exactly once. The cases cover numbered base folders resolved within the private home, text-only
 * path operations with their error texts, and a command the module declines without answering,
 * leaving it to the bridge.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "detail/path_module.h"
#include "fake_app.h"
#include "private_home.h"
#include "reply_recorder.h"

namespace {

using reelkeeper::test::CallAnswer;
using reelkeeper::test::FakeApp;
using reelkeeper::test::private_home;
using reelkeeper::test::recorded_call;
using shell::Json;

CallAnswer call_path(std::string_view command, Json args) {
    // The program's folder is the answer for number 11, and the identifier names the app's data
    // and cache folders.
    auto app = std::make_shared<FakeApp>("/opt/reelkeeper/marrowfin-reelkeeper");
    app->set_identifier("com.marrowfin.reelkeeper");
    auto call = recorded_call(app, "plugin:path|" + std::string(command), std::move(args));
    shell::detail::PathModule module;
    EXPECT_TRUE(module.handle(command, call.invoke));
    auto answers = call.reply->answers();
    EXPECT_EQ(answers.size(), 1u);
    // When nothing was answered, an empty CallAnswer is returned, so the caller's checks fail
    // instead of reading past the end.
    return answers.empty() ? CallAnswer{} : answers[0];
}

TEST(PathModule, ResolvesTheNumberedBaseFolders) {
    const auto& home = private_home();
    struct Case {
        int number;
        std::string folder;
    };
    // Numbers 14 and 15 resolve to the same data folder here. Number 3 gives the config folder
    // itself, without the identifier appended.
    const Case cases[] = {
        {10, home.videos().string()},
        {3, home.config().string()},
        {14, (home.root() / ".local/share/com.marrowfin.reelkeeper").string()},
        {15, (home.root() / ".local/share/com.marrowfin.reelkeeper").string()},
        {16, (home.root() / ".cache/com.marrowfin.reelkeeper").string()},
        {11, "/opt/reelkeeper"},
        {21, home.root().string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(call_path("resolve_directory", {{"directory", c.number}}).value, Json(c.folder));
    }
    // A "path" argument is joined below the resolved base folder.
    EXPECT_EQ(call_path("resolve_directory", {{"directory", 10}, {"path", "MarrowFin Clips"}}).value,
              Json((home.videos() / "MarrowFin Clips").string()));
    // 0 is refused as an unknown base folder, and a missing key gives its own invalid-args text.
    EXPECT_EQ(call_path("resolve_directory", {{"directory", 0}}).error,
              "invalid args `directory` for command `resolve_directory`: unknown base folder 0");
    EXPECT_EQ(call_path("resolve_directory", Json::object()).error,
              "invalid args `directory` for command `resolve_directory`: command resolve_directory missing required "
              "key directory");
}

TEST(PathModule, TextOperations) {
    struct Case {
        const char* command;
        Json args;
        Json value;
    };
    // These operations work on text only: "." and ".." are folded without touching the disk and an
    // empty path normalizes to ".". A later absolute part restarts a join, extname gives the last
    // extension without its dot, and basename's ext strips with or without a leading dot.
    const Case cases[] = {
        {"normalize", {{"path", "/a/./b/../c/"}}, "/a/c"},
        {"normalize", {{"path", "a//b"}}, "a/b"},
        {"normalize", {{"path", ""}}, "."},
        {"normalize", {{"path", "/"}}, "/"},
        {"join", {{"paths", {"/videos", "clips", "../x.mp4"}}}, "/videos/x.mp4"},
        {"join", {{"paths", {"a", "/b"}}}, "/b"},
        {"resolve", {{"paths", {"/videos", "a", ".."}}}, "/videos"},
        {"dirname", {{"path", "/videos/clip.mp4"}}, "/videos"},
        {"dirname", {{"path", "/videos/"}}, "/"},
        {"extname", {{"path", "/videos/clip.MP4"}}, "MP4"},
        {"extname", {{"path", "/videos/clip.tar.gz"}}, "gz"},
        {"basename", {{"path", "/videos/clip.mp4"}}, "clip.mp4"},
        {"basename", {{"path", "/videos/clip.mp4"}, {"ext", ".mp4"}}, "clip"},
        {"basename", {{"path", "/videos/clip.mp4"}, {"ext", "mp4"}}, "clip"},
        {"is_absolute", {{"path", "/videos"}}, true},
        {"is_absolute", {{"path", "videos"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        auto outcome = call_path(c.command, c.args);
        EXPECT_EQ(outcome.value, c.value) << outcome.error.value_or("");
    }
    EXPECT_EQ(call_path("extname", {{"path", "/videos/clip"}}).error, "the path has no extension");
    EXPECT_EQ(call_path("dirname", {{"path", "/"}}).error, "the path has no parent folder");
    EXPECT_EQ(call_path("basename", {{"path", "/"}}).error, "the path has no file name");
    EXPECT_EQ(call_path("normalize", {{"path", 3}}).error,
              "invalid args `path` for command `normalize`: invalid type, expected a string");
    // Resolving a relative path yields an absolute one. Only its leading slash is checked, since
    // the rest depends on the process's current folder.
    auto resolved = call_path("resolve", {{"paths", {"a"}}});
    ASSERT_TRUE(resolved.value);
    EXPECT_TRUE(resolved.value->get<std::string>().starts_with("/"));
}

TEST(PathModule, LeavesOtherCommandsToTheBridge) {
    auto app = std::make_shared<FakeApp>();
    auto call = recorded_call(app, "plugin:path|sep", Json::object());
    shell::detail::PathModule module;
    // false means the module did not handle the command, and it sent no answer.
    EXPECT_FALSE(module.handle("sep", call.invoke));
    EXPECT_TRUE(call.reply->answers().empty());
}

}  // namespace
