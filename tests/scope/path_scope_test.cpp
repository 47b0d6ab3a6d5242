/*
 * Tests PathScope, which checks a path against allow and deny patterns written with path variables
 * such as $VIDEO and $APPLOCALDATA, plus folders added when the scope is built. fs_allow grants
 * each app folder and everything under it, and fs_deny takes out the EBWebView subtree. The checks
 * run inside a private home with links that lead out of, stay within, or point into a denied part
 * of the granted folders. Other tests pin how the variables map to desktop folders, that a deny
 * beats an added folder, the "**" pattern, an empty scope, and concurrent additions to
 * AddedFolders.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <shell/base_folders.h>
#include <shell/path_scope.h>

#include "private_home.h"

namespace {

namespace fs = std::filesystem;
using reelkeeper::test::private_home;

constexpr const char* identifier = "com.marrowfin.reelkeeper";

// The file-system scope window "main" is granted.
shell::Json fs_allow() {
    shell::Json allow = shell::Json::array();
    for (const char* variable : {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG", "$VIDEO"}) {
        allow.push_back({{"path", variable}});
        allow.push_back({{"path", std::string(variable) + "/**"}});
    }
    return allow;
}

shell::Json fs_deny() { return shell::Json::array({{{"path", "$APPLOCALDATA/EBWebView/**"}}}); }

shell::PathScope fs_scope(std::vector<fs::path> added = {}) {
    return shell::PathScope(fs_allow(), fs_deny(), {identifier, {}}, std::move(added));
}

TEST(PathVariables, NameTheDesktopFoldersAfterTheIdentifier) {
    const auto& home = private_home();
    const shell::FolderOwner owner{identifier, "/opt/reelkeeper/marrowfin-reelkeeper"};
    // path_variable gives an optional that is dereferenced here, so only known variable names may
    // be passed.
    auto folder = [&](const char* variable) { return shell::base_folder_path(*shell::path_variable(variable), owner); };
    EXPECT_EQ(folder("$VIDEO"), home.videos());
    // The config, data, cache and log folders get the identifier appended, while $VIDEO is the
    // plain videos folder.
    EXPECT_EQ(folder("$APPCONFIG"), home.config() / identifier);
    EXPECT_EQ(folder("$APPDATA"), home.root() / ".local/share" / identifier);
    EXPECT_EQ(folder("$APPLOCALDATA"), home.app_local_data(identifier));
    EXPECT_EQ(folder("$APPCACHE"), home.root() / ".cache" / identifier);
    EXPECT_EQ(folder("$APPLOG"), home.root() / ".local/state" / identifier / "logs");
    // An unknown variable and a name without "$" yield nothing.
    EXPECT_FALSE(shell::path_variable("$HOME"));
    EXPECT_FALSE(shell::path_variable("VIDEO"));
}

TEST(PathScope, HoldsPathsAgainstTheGrantedFolders) {
    const auto& home = private_home();
    const fs::path videos = home.videos();
    const fs::path local = home.app_local_data(identifier);
    fs::create_directories(local / "EBWebView");
    fs::create_directories(home.root() / "outside");
    fs::create_directories(videos / "MarrowFin Clips");
    fs::create_symlink(home.root() / "outside", videos / "leads-out");
    fs::create_symlink(videos / "MarrowFin Clips", videos / "stays-in");
    // leads-out points outside the granted folders, stays-in points to a folder inside them, and
    // web-data points into the denied EBWebView.
    fs::create_symlink(local / "EBWebView", local / "web-data");

    struct Case {
        std::string path;
        bool allowed;
    };
    // A path is judged by where it leads. ".." that leaves the videos folder is refused even
    // toward a sibling, leads-out is refused through its target, and stays-in is allowed.
    // "videos2" is refused despite sharing the text prefix, relative and empty paths are refused,
    // and paths not yet on disk are allowed.
    const std::vector<Case> cases{
        {(videos / "MarrowFin Clips").string(), true},
        {(videos / "MarrowFin Clips" / "MarrowFin-Clip_1.mp4").string(), true},
        {(videos / "MarrowFin Clips" / "new" / "deeper.mp4").string(), true},
        {videos.string(), true},
        {videos.string() + "/", true},
        {(videos / "a" / ".." / "b.mp4").string(), true},
        {(local / "settings.json").string(), true},
        {(local / "EBWebView").string(), false},
        {(local / "EBWebView" / "localstorage" / "x.db").string(), false},
        {(local / "web-data" / "cookies").string(), false},
        {videos.string() + "/../x", false},
        {videos.string() + "/../Filme2/x", false},
        {(videos / "leads-out" / "secret.txt").string(), false},
        {(videos / "leads-out").string() + "/../../Filme/x.mp4", false},
        {(videos / "stays-in" / "x.mp4").string(), true},
        {"Filme/x.mp4", false},
        {"./x.mp4", false},
        {"", false},
        {(home.root() / "outside" / "x.mp4").string(), false},
        {"/etc/passwd", false},
        {videos.string() + "2/x.mp4", false},
    };
    const auto scope = fs_scope();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto checked = scope.check(c.path);
        EXPECT_EQ(checked.has_value(), c.allowed);
        if (!checked) {
            EXPECT_EQ(checked.error().kind, shell::ErrorKind::forbidden_path);
            // Each refusal carries kind forbidden_path and repeats the path exactly as given.
            EXPECT_EQ(checked.error().text(), "forbidden path: " + c.path);
        }
    }
}

TEST(PathScope, AnAddedFolderIsAllowedButNotOverADeny) {
    const auto& home = private_home();
    const fs::path picked = home.root() / "picked";
    fs::create_directories(picked);
    const fs::path local = home.app_local_data(identifier);
    // Adding EBWebView as a folder does not lift its deny, and picked2 is refused despite sharing
    // picked's prefix.
    const auto scope = fs_scope({picked, local / "EBWebView"});
    EXPECT_TRUE(scope.check((picked / "clip.mp4").string()));
    EXPECT_TRUE(scope.check(picked.string()));
    EXPECT_FALSE(scope.check((home.root() / "picked2" / "clip.mp4").string()));
    EXPECT_FALSE(scope.check((local / "EBWebView" / "x").string()));
    // Added folders belong to the scope built with them; a new scope without them refuses the same
    // path.
    EXPECT_FALSE(fs_scope().check((picked / "clip.mp4").string()));
}

TEST(PathScope, EverythingPatternAndEmptyScope) {
    const shell::PathScope everything(shell::Json::array({{{"path", "**"}}}), shell::Json::array(), {identifier, {}});
    EXPECT_TRUE(everything.check("/etc/hostname"));
    // "**" matches any absolute path but not a relative one.
    EXPECT_FALSE(everything.check("etc/hostname"));
    const shell::PathScope nothing(shell::Json::array(), shell::Json::array(), {identifier, {}});
    EXPECT_FALSE(nothing.check(private_home().videos().string()));
}

TEST(AddedFolders, TakesAdditionsFromManyThreads) {
    shell::AddedFolders added;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&added, t] {
            for (int i = 0; i < 100; ++i) added.add("/picked/" + std::to_string(t) + "/" + std::to_string(i));
        });
    for (auto& thread : threads) thread.join();
    // Eight threads adding 100 distinct paths each give 800 entries, so no addition was lost.
    EXPECT_EQ(added.list().size(), 800u);
}

}  // namespace
