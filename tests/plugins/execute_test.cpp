/*
 * Tests the shell plugin's execute command under a permission whose allow scope names two sidecars
 * under binaries/. SetUp writes a shell script beside a fake program path under the private home,
 * so a sidecar name resolves to a file in the program's own folder. call_plugin sends one command
 * with one grant and gives back either the value or the exact error text the page reads.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <shell/plugins.h>

#include "fake_app.h"
#include "plugin_call.h"
#include "private_home.h"

namespace {

namespace fs = std::filesystem;
using reelkeeper::test::call_plugin;
using reelkeeper::test::FakeApp;
using reelkeeper::test::private_home;
using shell::Json;

// Grants exactly two sidecar names and denies nothing; neither entry lists any arguments.
shell::ResolvedPermission runner_grant() {
    return {"shell:allow-execute",
            Json::array(
                {{{"name", "binaries/ffmpeg"}, {"sidecar", true}}, {{"name", "binaries/ffprobe"}, {"sidecar", true}}}),
            Json::array()};
}

class ExecuteTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path folder = private_home().root() / "program";
        fs::create_directories(folder);
        // A stand-in sidecar beside the program: echoes its arguments and fails with code 3.
        const fs::path probe = folder / "ffprobe";
        // The script prints its arguments, writes oops to stderr and exits with 3, so each field
        // of the answer can be checked.
        std::ofstream(probe) << "#!/bin/sh\necho \"$@\"\necho oops >&2\nexit 3\n";
        ::chmod(probe.c_str(), 0755);
        // The fake app reports its executable inside folder, next to the script written above.
        app_ = std::make_shared<FakeApp>(folder / "marrowfin-reelkeeper");
    }

    std::shared_ptr<FakeApp> app_;
    std::unique_ptr<shell::Plugin> plugin_ = shell::plugins::make_shell();
};

TEST_F(ExecuteTest, RunsASidecarOfTheScopeToItsEnd) {
    // An empty args array and a missing args key both run the sidecar with no arguments, so echo
    // prints only a newline.
    for (const Json& args : {Json::array(), Json(nullptr)}) {
        Json payload{{"program", "binaries/ffprobe"}, {"options", {{"sidecar", true}}}};
        if (args.is_array()) payload["args"] = args;
        auto ran = call_plugin(*plugin_, app_, "execute", payload, runner_grant());
        ASSERT_TRUE(ran.value) << *ran.error;
        // A nonzero exit is still an answer value, not an error: code 3, a null signal, and both
        // streams as text.
        EXPECT_EQ(*ran.value, (Json{{"code", 3}, {"signal", nullptr}, {"stdout", "\n"}, {"stderr", "oops\n"}}));
    }
}

// The scope's entries carry no rule for arguments: any argument at all is refused.
TEST_F(ExecuteTest, RefusesEveryArgumentToASidecarOfTheScope) {
    // An empty string counts as an argument too, as does a list that would read a system file.
    for (const Json& args : {Json{"-version"}, Json{""}, Json{"-i", "/etc/passwd", "-f", "null", "-"}}) {
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(call_plugin(*plugin_, app_, "execute", Json{{"program", "binaries/ffprobe"}, {"args", args}},
                              runner_grant())
                      .error,
                  "program not allowed on the configured shell scope: binaries/ffprobe");
    }
}

TEST_F(ExecuteTest, RefusesProgramsOutsideTheRunnerScope) {
    // The name must match a scope entry exactly, so another name under binaries/, a bare name, an
    // absolute path and a .. that leaves the sidecar name are all refused.
    for (const char* program : {"binaries/sh", "ffprobe", "/bin/sh", "binaries/ffprobe/../sh"}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(call_plugin(*plugin_, app_, "execute", Json{{"program", program}}, runner_grant()).error,
                  std::string("program not allowed on the configured shell scope: ") + program);
    }
    // With no grant at all, the same refusal text comes back.
    EXPECT_EQ(call_plugin(*plugin_, app_, "execute", Json{{"program", "binaries/ffprobe"}}, std::nullopt).error,
              "program not allowed on the configured shell scope: binaries/ffprobe");
    auto denied = runner_grant();
    // A deny entry equal to the allow entry wins over it.
    denied.deny_scopes.push_back({{"name", "binaries/ffprobe"}, {"sidecar", true}});
    EXPECT_EQ(call_plugin(*plugin_, app_, "execute", Json{{"program", "binaries/ffprobe"}}, denied).error,
              "program not allowed on the configured shell scope: binaries/ffprobe");
}

TEST_F(ExecuteTest, AMissingSidecarFailsWithTheSystemText) {
    // The second granted sidecar has no file beside the program, so the call fails with the
    // system's text and error number.
    EXPECT_EQ(call_plugin(*plugin_, app_, "execute", Json{{"program", "binaries/ffmpeg"}}, runner_grant()).error,
              "No such file or directory (os error 2)");
}

// Every kind of failure the page can meet, with the exact text it reads.
TEST_F(ExecuteTest, FailureTextsThePageReceives) {
    const fs::path folder = app_->executable_path()->parent_path();
    // A file that exists but has no execute bit fails with the EACCES text instead of the
    // missing-file text.
    std::ofstream(folder / "ffmpeg") << "#!/bin/sh\n";
    ::chmod((folder / "ffmpeg").c_str(), 0644);
    // An executable path with no parent folder gets its own text. An executable path lookup that
    // itself fails passes that failure's system text on.
    const auto no_parent = std::make_shared<FakeApp>(fs::path("marrowfin-reelkeeper"));
    const auto unreadable = std::make_shared<FakeApp>(std::unexpected(shell::system_error(EACCES)));
    const struct {
        std::shared_ptr<FakeApp> app;
        const char* command;
        Json args;
        std::string text;
    } cases[] = {
        {app_, "execute", {{"program", "binaries/ffmpeg"}}, "Permission denied (os error 13)"},
        {app_,
         "execute",
         {{"program", "binaries/sh"}},
         "program not allowed on the configured shell scope: binaries/sh"},
        {app_,
         "execute",
         {{"program", "binaries/ffprobe"}, {"args", {"-v"}}},
         "program not allowed on the configured shell scope: binaries/ffprobe"},
        {app_, "execute", Json::object(),
         "invalid args `program` for command `execute`: command execute missing required key program"},
        {app_,
         "execute",
         {{"program", "binaries/ffprobe"}, {"args", 5}},
         "invalid args `args` for command `execute`: invalid type, expected a sequence of strings"},
        {no_parent, "execute", {{"program", "binaries/ffprobe"}}, "current executable path has no parent"},
        {unreadable, "execute", {{"program", "binaries/ffprobe"}}, "Permission denied (os error 13)"},
        {app_,
         "spawn",
         {{"program", "binaries/ffprobe"}},
         "Programme aus der Seite heraus zu starten ist nicht verfügbar."},
        {app_, "kill", {{"pid", 1}}, "Programme aus der Seite heraus zu starten ist nicht verfügbar."},
    };
    // spawn and kill are refused with one fixed message in the page's language, whatever their
    // arguments.
    for (const auto& c : cases)
        EXPECT_EQ(call_plugin(*plugin_, c.app, c.command, c.args, runner_grant()).error, c.text)
            << c.command << " " << c.args.dump();
}

}  // namespace
