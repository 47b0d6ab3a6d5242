#include <gtest/gtest.h>

#include <sys/stat.h>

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
        std::ofstream(probe) << "#!/bin/sh\necho \"$@\"\necho oops >&2\nexit 3\n";
        ::chmod(probe.c_str(), 0755);
        app_ = std::make_shared<FakeApp>(folder / "marrowfin-reelkeeper");
    }

    std::shared_ptr<FakeApp> app_;
    std::unique_ptr<shell::Plugin> plugin_ = shell::plugins::make_shell();
};

TEST_F(ExecuteTest, RunsASidecarOfTheScopeToItsEnd) {
    for (const Json& args : {Json::array(), Json(nullptr)}) {
        Json payload{{"program", "binaries/ffprobe"}, {"options", {{"sidecar", true}}}};
        if (args.is_array()) payload["args"] = args;
        auto ran = call_plugin(*plugin_, app_, "execute", payload, runner_grant());
        ASSERT_TRUE(ran.value) << *ran.error;
        EXPECT_EQ(*ran.value, (Json{{"code", 3}, {"signal", nullptr}, {"stdout", "\n"}, {"stderr", "oops\n"}}));
    }
}

// The scope's entries carry no rule for arguments: any argument at all is refused.
TEST_F(ExecuteTest, RefusesEveryArgumentToASidecarOfTheScope) {
    for (const Json& args : {Json{"-version"}, Json{""}, Json{"-i", "/etc/passwd", "-f", "null", "-"}}) {
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(call_plugin(*plugin_, app_, "execute", Json{{"program", "binaries/ffprobe"}, {"args", args}},
                              runner_grant())
                      .error,
                  "program not allowed on the configured shell scope: binaries/ffprobe");
    }
}

TEST_F(ExecuteTest, RefusesProgramsOutsideTheRunnerScope) {
    for (const char* program : {"binaries/sh", "ffprobe", "/bin/sh", "binaries/ffprobe/../sh"}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(call_plugin(*plugin_, app_, "execute", Json{{"program", program}}, runner_grant()).error,
                  std::string("program not allowed on the configured shell scope: ") + program);
    }
    EXPECT_EQ(call_plugin(*plugin_, app_, "execute", Json{{"program", "binaries/ffprobe"}}, std::nullopt).error,
              "program not allowed on the configured shell scope: binaries/ffprobe");
    auto denied = runner_grant();
    denied.deny_scopes.push_back({{"name", "binaries/ffprobe"}, {"sidecar", true}});
    EXPECT_EQ(call_plugin(*plugin_, app_, "execute", Json{{"program", "binaries/ffprobe"}}, denied).error,
              "program not allowed on the configured shell scope: binaries/ffprobe");
}

TEST_F(ExecuteTest, AMissingSidecarFailsWithTheSystemText) {
    EXPECT_EQ(call_plugin(*plugin_, app_, "execute", Json{{"program", "binaries/ffmpeg"}}, runner_grant()).error,
              "No such file or directory (os error 2)");
}

}  // namespace
