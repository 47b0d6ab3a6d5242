/*
 * Tests the fs plugin's commands through call_plugin. Each call carries a grant that allows the
 * video folder and the app's local data folder, each with everything below it, and denies the web
 * view data folder inside local data. Each test works in its own folder under the private home's
 * videos, plus an outside folder that no pattern covers. The tests pin the scope check on every
 * path argument, the exact system error texts, and the open-file and line-reader handles that
 * later calls name by rid. They also check that the scope holds while symlinks and folders move
 * underneath it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <shell/path_scope.h>
#include <shell/plugins.h>

#include "fake_app.h"
#include "plugin_call.h"
#include "private_home.h"

namespace {

namespace fs = std::filesystem;
using reelkeeper::test::call_plugin;
using reelkeeper::test::CallAnswer;
using reelkeeper::test::FakeApp;
using reelkeeper::test::private_home;
using shell::Json;

constexpr const char* identifier = "com.marrowfin.reelkeeper";

shell::ResolvedPermission fs_grant() {
    shell::ResolvedPermission grant{"fs:default", Json::array(), Json::array()};
    for (const char* pattern : {"$VIDEO", "$VIDEO/**", "$APPLOCALDATA", "$APPLOCALDATA/**"})
        grant.allow_scopes.push_back({{"path", pattern}});
    grant.deny_scopes.push_back({{"path", "$APPLOCALDATA/EBWebView/**"}});
    return grant;
}

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Reads the whole file as raw bytes; a missing file gives an empty string.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FsPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The identifier selects the app's local data and cache folders, which the $APPLOCALDATA
        // and $APPCACHE patterns name.
        app_->set_identifier(identifier);
        // A folder per test, so the cases of one run never see each other's files.
        clips_ = private_home().videos() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Every test folder gets a _buffer subfolder, so it appears in read_dir and can be filled
        // to make a folder that is not empty.
        fs::create_directories(clips_ / "_buffer");
        outside_ = private_home().root() / "outside";
        fs::create_directories(outside_);
    }

    // Every call through this helper carries fs_grant; tests that need another grant call
    // call_plugin directly.
    CallAnswer call(std::string_view command, Json args) {
        return call_plugin(*plugin_, app_, command, std::move(args), fs_grant());
    }

    std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
    std::unique_ptr<shell::Plugin> plugin_ = shell::plugins::make_fs();
    fs::path clips_;
    fs::path outside_;
};

TEST_F(FsPluginTest, ReadDirGivesNamesAndKindsWithoutFollowingLinks) {
    write(clips_ / "b.mp4", "b");
    write(clips_ / "A.MP4", "a");
    // The link points at a file inside the scope, so what this test checks is only how the entry
    // is reported.
    fs::create_symlink(clips_ / "b.mp4", clips_ / "link.mp4");
    auto listed = call("read_dir", {{"path", clips_.string()}});
    ASSERT_TRUE(listed.value) << *listed.error;
    std::set<std::string> entries;
    // Each entry must have exactly four keys, and the set lets the check pass whatever order the
    // listing comes in. The link reports isSymlink with isFile false, which shows it was not
    // followed.
    for (const Json& entry : *listed.value) {
        ASSERT_EQ(entry.size(), 4u);
        entries.insert(entry.dump());
    }
    EXPECT_EQ(entries, (std::set<std::string>{
                           R"({"name":"b.mp4","isFile":true,"isDirectory":false,"isSymlink":false})",
                           R"({"name":"A.MP4","isFile":true,"isDirectory":false,"isSymlink":false})",
                           R"({"name":"_buffer","isFile":false,"isDirectory":true,"isSymlink":false})",
                           R"({"name":"link.mp4","isFile":false,"isDirectory":false,"isSymlink":true})",
                       }));
}

TEST_F(FsPluginTest, EveryPathIsHeldAgainstTheScope) {
    write(outside_ / "x.mp4", "x");
    write(clips_ / "a.mp4", "a");
    const fs::path web_data = private_home().app_local_data(identifier) / "EBWebView";
    fs::create_directories(web_data);
    struct Case {
        const char* command;
        Json args;
        std::string refused;
    };
    // The cases cover a folder outside the scope, the denied folder under an allowed one, a
    // relative path, and a rename whose source is outside. They also cover a rename whose target
    // climbs out with .., and a write into the denied folder. Each refusal names the offending
    // path exactly as the page gave it.
    const Case cases[] = {
        {"read_dir", {{"path", outside_.string()}}, outside_.string()},
        {"read_dir", {{"path", web_data.string()}}, web_data.string()},
        {"read_file", {{"path", (outside_ / "x.mp4").string()}}, (outside_ / "x.mp4").string()},
        {"read_file", {{"path", "MarrowFin Clips/a.mp4"}}, "MarrowFin Clips/a.mp4"},
        {"remove", {{"path", (outside_ / "x.mp4").string()}}, (outside_ / "x.mp4").string()},
        {"rename",
         {{"oldPath", (outside_ / "x.mp4").string()}, {"newPath", (clips_ / "x.mp4").string()}},
         (outside_ / "x.mp4").string()},
        {"rename",
         {{"oldPath", (clips_ / "a.mp4").string()}, {"newPath", clips_.string() + "/../../../outside/a.mp4"}},
         clips_.string() + "/../../../outside/a.mp4"},
        {"exists", {{"path", (outside_ / "x.mp4").string()}}, (outside_ / "x.mp4").string()},
        {"write_file", {{"path", (web_data / "Cookies").string()}, {"data", "eA=="}}, (web_data / "Cookies").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        EXPECT_EQ(call(c.command, c.args).error, "forbidden path: " + c.refused);
    }
    // Nothing that was refused was changed: both files keep their bytes and no Cookies file
    // appears.
    EXPECT_EQ(read(outside_ / "x.mp4"), "x");
    EXPECT_EQ(read(clips_ / "a.mp4"), "a");
    EXPECT_FALSE(fs::exists(web_data / "Cookies"));
    // Without a grant nothing is allowed.
    EXPECT_EQ(call_plugin(*plugin_, app_, "exists", Json{{"path", clips_.string()}}, std::nullopt).error,
              "forbidden path: " + clips_.string());
}

TEST_F(FsPluginTest, RenameAndRemoveInsideTheScope) {
    write(clips_ / "a.mp4", "a");
    write(clips_ / "taken.mp4", "taken");
    // A successful rename answers JSON null, as does a successful remove below.
    EXPECT_EQ(
        call("rename", {{"oldPath", (clips_ / "a.mp4").string()}, {"newPath", (clips_ / "b.mp4").string()}}).value,
        Json());
    EXPECT_EQ(read(clips_ / "b.mp4"), "a");
    // A rename never replaces a clip that is already there.
    EXPECT_EQ(
        call("rename", {{"oldPath", (clips_ / "b.mp4").string()}, {"newPath", (clips_ / "taken.mp4").string()}}).error,
        "File exists (os error 17)");
    EXPECT_EQ(read(clips_ / "taken.mp4"), "taken");
    EXPECT_EQ(call("remove", {{"path", (clips_ / "b.mp4").string()}}).value, Json());
    EXPECT_FALSE(fs::exists(clips_ / "b.mp4"));
    // Removing a file that is already gone fails with the system's text.
    EXPECT_EQ(call("remove", {{"path", (clips_ / "b.mp4").string()}}).error, "No such file or directory (os error 2)");
    write(clips_ / "_buffer" / "seg.mp4", "s");
    // Without recursive, remove refuses a folder that still holds a file.
    EXPECT_EQ(call("remove", {{"path", (clips_ / "_buffer").string()}}).error, "Directory not empty (os error 39)");
    EXPECT_EQ(call("read_dir", {{"path", (clips_ / "missing").string()}}).error,
              "No such file or directory (os error 2)");
}

TEST_F(FsPluginTest, ReadFileAnswersTheBytesAsOneBinaryValue) {
    std::string bytes;
    // Since 7 and 256 share no factor, i * 7 runs through every byte value, including those above
    // 0x7f, so any text conversion on the way would change the result.
    for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>(i * 7));
    write(clips_ / "clip.mp4", bytes);
    auto answer = call("read_file", {{"path", (clips_ / "clip.mp4").string()}});
    ASSERT_TRUE(answer.value) << *answer.error;
    // The answer is one JSON binary value, not an array of numbers or a base64 string.
    ASSERT_TRUE(answer.value->is_binary());
    const auto& got = answer.value->get_binary();
    EXPECT_EQ(std::string(got.begin(), got.end()), bytes);
    EXPECT_EQ(call("read_file", {{"path", clips_.string()}}).error, "Is a directory (os error 21)");
}

TEST_F(FsPluginTest, WritesTextAndLines) {
    const fs::path notes = clips_ / "new" / "deeper";
    // recursive creates both missing levels. The second mkdir, without it, fails on the existing
    // folder.
    EXPECT_EQ(call("mkdir", {{"path", notes.string()}, {"options", {{"recursive", true}}}}).value, Json());
    EXPECT_EQ(call("mkdir", {{"path", notes.string()}}).error, "File exists (os error 17)");
    // "one\r\ntwo\n\nthree" in base64.
    EXPECT_EQ(call("write_file", {{"path", (notes / "n.txt").string()}, {"data", "b25lDQp0d28KCnRocmVl"}}).value,
              Json());
    // read_text_file gives the text back unchanged, \r\n included.
    EXPECT_EQ(call("read_text_file", {{"path", (notes / "n.txt").string()}}).value, Json("one\r\ntwo\n\nthree"));
    EXPECT_EQ(call("exists", {{"path", (notes / "n.txt").string()}}).value, Json(true));
    EXPECT_EQ(call("exists", {{"path", (notes / "m.txt").string()}}).value, Json(false));
    // read_text_file_lines answers a resource id. Each read_text_file_lines_next call with that id
    // gives one line with its line ending removed, keeps the empty line, and answers null after
    // the last line.
    auto lines = call("read_text_file_lines", {{"path", (notes / "n.txt").string()}});
    ASSERT_TRUE(lines.value) << *lines.error;
    for (const Json& expected : {Json("one"), Json("two"), Json(""), Json("three"), Json()})
        EXPECT_EQ(call("read_text_file_lines_next", {{"rid", *lines.value}}).value, expected);
    // createNew refuses a file that already exists, and the file keeps its earlier content.
    EXPECT_EQ(
        call("write_file", {{"path", (notes / "n.txt").string()}, {"data", "eA=="}, {"options", {{"createNew", true}}}})
            .error,
        "File exists (os error 17)");
    // open answers an rid for a file handle, and write with that rid answers the number of bytes
    // written.
    auto file = call("open", {{"path", (notes / "w.txt").string()}, {"options", {{"write", true}, {"create", true}}}});
    ASSERT_TRUE(file.value) << *file.error;
    EXPECT_EQ(call("write", {{"rid", *file.value}, {"data", "YWJj"}}).value, Json(3));
    EXPECT_EQ(read(notes / "w.txt"), "abc");
    // An rid that was never handed out fails with the open-file table's own text.
    EXPECT_EQ(call("write", {{"rid", 999}, {"data", "YWJj"}}).error, "no open file with the number 999");
    // data is base64, and a lone * is refused for its length.
    EXPECT_EQ(call("write_file", {{"path", (notes / "n.txt").string()}, {"data", "*"}}).error,
              "invalid args `data` for command `write_file`: invalid base64 length");
}

TEST_F(FsPluginTest, AFolderPickedInTheDialogJoinsTheScope) {
    const fs::path picked = private_home().root() / "picked";
    fs::create_directories(picked);
    write(picked / "a.mp4", "a");
    // The picked folder is outside every pattern, so the call is refused at first.
    EXPECT_EQ(call("exists", {{"path", (picked / "a.mp4").string()}}).error,
              "forbidden path: " + (picked / "a.mp4").string());
    // Adding the folder to the process-wide list is enough for the next call to accept it, with no
    // change to the grant.
    shell::added_fs_folders().add(picked);
    EXPECT_EQ(call("exists", {{"path", (picked / "a.mp4").string()}}).value, Json(true));
}

// The web view's data stays denied by what it is: a folder that holds it cannot be moved or
// removed, and a name it has been given elsewhere leads nowhere.
TEST_F(FsPluginTest, TheDeniedFolderCannotBeMovedOutFromUnderTheRule) {
    const fs::path data = private_home().app_local_data(identifier);
    const fs::path web_data = data / "EBWebView";
    fs::create_directories(web_data);
    write(web_data / "Cookies", "secret");
    const fs::path cache = private_home().root() / ".cache" / identifier;
    fs::create_directories(cache);
    auto grant = fs_grant();
    // Allowing the cache folder gives a place inside the scope to move things to.
    grant.allow_scopes.push_back({{"path", "$APPCACHE/**"}});
    auto with = [&](std::string_view command, Json args) {
        return call_plugin(*plugin_, app_, command, std::move(args), grant);
    };

    // Moving or removing the folder that holds the denied one is refused under the holder's own
    // path, so changing a path above the rule cannot get round it.
    EXPECT_EQ(with("rename", {{"oldPath", data.string()}, {"newPath", (cache / "moved").string()}}).error,
              "forbidden path: " + data.string());
    EXPECT_EQ(with("remove", {{"path", data.string()}, {"options", {{"recursive", true}}}}).error,
              "forbidden path: " + data.string());
    EXPECT_EQ(read(web_data / "Cookies"), "secret");

    // Moved by something else while the program runs: still refused under its new name, and a
    // folder holding it there cannot be moved either.
    fs::create_directories(cache / "holder");
    // This move happens outside the plugin, the way another process could move it.
    fs::rename(web_data, cache / "holder" / "webdata");
    const fs::path moved = cache / "holder" / "webdata";
    // Under its new path the web data no longer matches the deny pattern, yet reads and writes are
    // still refused, so the refusal follows the folder and not only its path.
    EXPECT_EQ(with("read_file", {{"path", (moved / "Cookies").string()}}).error,
              "forbidden path: " + (moved / "Cookies").string());
    EXPECT_EQ(with("write_file", {{"path", (moved / "Cookies").string()}, {"data", "eA=="}}).error,
              "forbidden path: " + (moved / "Cookies").string());
    // The folder now holding the web data is refused as a rename source, just as data was above.
    EXPECT_EQ(with("rename", {{"oldPath", (cache / "holder").string()}, {"newPath", (cache / "other").string()}}).error,
              "forbidden path: " + (cache / "holder").string());
    EXPECT_EQ(read(moved / "Cookies"), "secret");
    // Puts the web data back and removes holder, so the last check starts from the first layout.
    fs::rename(moved, web_data);
    fs::remove(cache / "holder");
    // Folders beside it move as before.
    fs::create_directories(data / "notes");
    // A sibling folder with nothing denied inside it moves normally.
    EXPECT_EQ(with("rename", {{"oldPath", (data / "notes").string()}, {"newPath", (cache / "notes").string()}}).value,
              Json());
}

// A symlink swapped between the scope's check and the work: the link of a folder on the way, and
// the file itself, point now inside and now outside. No read sees the outside file and no write
// reaches it.
TEST_F(FsPluginTest, RacingSymlinkSwapsNeverReachTheOutsideFile) {
    const fs::path inner = clips_ / "inner";
    fs::create_directories(inner);
    write(inner / "file.txt", "inside");
    write(outside_ / "file.txt", "OUTSIDE");
    const fs::path folder_link = clips_ / "folder";
    const fs::path file_link = clips_ / "file.txt";
    std::atomic<bool> done{false};
    // Swaps both links again and again by creating a new link and renaming it over the old one.
    // Each path therefore always exists and points either inside or outside.
    std::thread swapper([&] {
        for (bool out = false; !done; out = !out) {
            const fs::path next = clips_ / ".next";
            fs::create_symlink(out ? outside_ : inner, next);
            fs::rename(next, folder_link);
            fs::create_symlink(out ? outside_ / "file.txt" : inner / "file.txt", next);
            fs::rename(next, file_link);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // Even rounds go through the folder link, odd rounds through the file link itself.
        const fs::path target = i % 2 == 0 ? folder_link / "file.txt" : file_link;
        auto read_back = call("read_text_file", {{"path", target.string()}});
        // A refusal or an error also passes; only reading the outside text fails the test.
        EXPECT_NE(read_back.value, Json("OUTSIDE")) << "read " << i << " reached the outside file";
        call("write_file", {{"path", target.string()}, {"data", "d3JpdHRlbg=="}});  // "written", or refused
    }
    // Stops the swapper only after all 2000 rounds, then waits for it.
    done = true;
    swapper.join();
    // No write during the race reached the outside file.
    EXPECT_EQ(read(outside_ / "file.txt"), "OUTSIDE");
}

TEST_F(FsPluginTest, WrittenFilesKeepNoSetUserOrSetGroupBit) {
    const fs::path made = clips_ / "made.sh";
    // mode 06755 asks for set-user and set-group bits; the new file must have neither.
    EXPECT_EQ(call("write_file", {{"path", made.string()}, {"data", "eA=="}, {"options", {{"mode", 06755}}}}).value,
              Json());
    EXPECT_EQ(fs::status(made).permissions() & (fs::perms::set_uid | fs::perms::set_gid), fs::perms::none);
    const fs::path kept = clips_ / "kept.sh";
    write(kept, "old");
    // An existing file that has both bits set loses them when it is written over, and still gets
    // the new content.
    fs::permissions(kept, fs::perms::owner_all | fs::perms::set_uid | fs::perms::set_gid);
    EXPECT_EQ(call("write_file", {{"path", kept.string()}, {"data", "eA=="}}).value, Json());
    EXPECT_EQ(fs::status(kept).permissions() & (fs::perms::set_uid | fs::perms::set_gid), fs::perms::none);
    EXPECT_EQ(read(kept), "x");
}

// Every kind of failure the page can meet, with the exact text it reads: the system's words and
// number, the scope's refusal, the argument reader's and the open-file table's own words.
TEST_F(FsPluginTest, FailureTextsThePageReceives) {
    write(clips_ / "a.mp4", "a");
    write(clips_ / "taken.mp4", "t");
    write(clips_ / "_buffer" / "seg.mp4", "s");
    write(outside_ / "x.mp4", "x");
    // The link lies inside the scope but points outside; the refusal names the link's path, not
    // its target.
    fs::create_symlink(outside_ / "x.mp4", clips_ / "link.mp4");
    const std::string missing = (clips_ / "missing.mp4").string();
    const std::string file = (clips_ / "a.mp4").string();
    // Pairs each command with a failure: missing files, wrong kinds of entry, taken names, folders
    // that are not empty, scope refusals, argument-reader errors and an unknown rid. The mkdir
    // pair shows that recursive turns the existing-file error into a not-a-directory error.
    const struct {
        const char* command;
        Json args;
        std::string text;
    } cases[] = {
        {"read_text_file", {{"path", missing}}, "No such file or directory (os error 2)"},
        {"read_text_file_lines", {{"path", missing}}, "No such file or directory (os error 2)"},
        {"open", {{"path", missing}}, "No such file or directory (os error 2)"},
        {"write_file",
         {{"path", (clips_ / "none" / "n.txt").string()}, {"data", "eA=="}},
         "No such file or directory (os error 2)"},
        {"remove", {{"path", missing}}, "No such file or directory (os error 2)"},
        {"rename",
         {{"oldPath", missing}, {"newPath", (clips_ / "b.mp4").string()}},
         "No such file or directory (os error 2)"},
        {"read_dir", {{"path", file}}, "Not a directory (os error 20)"},
        {"write_file", {{"path", file + "/n.txt"}, {"data", "eA=="}}, "Not a directory (os error 20)"},
        {"read_file", {{"path", clips_.string()}}, "Is a directory (os error 21)"},
        {"mkdir", {{"path", file}}, "File exists (os error 17)"},
        {"mkdir", {{"path", file}, {"options", {{"recursive", true}}}}, "Not a directory (os error 20)"},
        {"rename", {{"oldPath", file}, {"newPath", (clips_ / "taken.mp4").string()}}, "File exists (os error 17)"},
        {"write_file",
         {{"path", file}, {"data", "eA=="}, {"options", {{"createNew", true}}}},
         "File exists (os error 17)"},
        {"remove", {{"path", (clips_ / "_buffer").string()}}, "Directory not empty (os error 39)"},
        {"read_file", {{"path", (outside_ / "x.mp4").string()}}, "forbidden path: " + (outside_ / "x.mp4").string()},
        {"read_file", {{"path", (clips_ / "link.mp4").string()}}, "forbidden path: " + (clips_ / "link.mp4").string()},
        {"exists", {{"path", "a.mp4"}}, "forbidden path: a.mp4"},
        {"read_file", Json::object(),
         "invalid args `path` for command `read_file`: command read_file missing required key path"},
        {"write_file",
         {{"path", file}, {"data", "*"}},
         "invalid args `data` for command `write_file`: invalid base64 length"},
        {"read_text_file_lines_next",
         {{"rid", "x"}},
         "invalid args `rid` for command `read_text_file_lines_next`: expected a resource id"},
        {"write", {{"rid", 999}, {"data", "YWJj"}}, "no open file with the number 999"},
    };
    // The command and its arguments are printed with any mismatch, so the failing case can be
    // found.
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args).error, c.text) << c.command << " " << c.args.dump();
}

TEST_F(FsPluginTest, LeavesUnknownCommandsToTheBridge) {
    // A command this plugin does not implement answers not handled, so another handler can take
    // it.
    EXPECT_EQ(call("copy_file", {{"fromPath", "/a"}, {"toPath", "/b"}}).error, "not handled");
}

}  // namespace
