/*
 * Tests the autostart side of the shell: the helper that turns a program path into the value of a
 * desktop entry's Exec line, and the autostart plugin driven by name through call_plugin with its
 * "is_enabled", "enable" and "disable" commands. The fixture points XDG_CONFIG_HOME at a folder of
 * its own and expects the plugin to keep its entry at autostart/<product name>.desktop inside it.
 * Failures are checked as the exact text the plugin answers with, which os_error_text builds from
 * an errno value.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>

#include "fake_app.h"
#include "plugin_call.h"
#include "shell/autostart_entry.h"
#include "shell/os_error.h"
#include "shell/plugins.h"

namespace reelkeeper::test {
namespace {

TEST(AutostartEntry, QuotesTheProgramForTheExecLine) {
    using shell::autostart::exec_value;
    EXPECT_EQ(exec_value("/opt/marrowfin-reelkeeper/marrowfin-reelkeeper"),
              "\"/opt/marrowfin-reelkeeper/marrowfin-reelkeeper\"");
    // A path with spaces keeps them as they are; the surrounding double quotes alone hold it
    // together as one argument.
    EXPECT_EQ(exec_value("/home/ana/My Apps/reel keeper"), "\"/home/ana/My Apps/reel keeper\"");
    // Quoting escapes " ` $ \ with a backslash; the file's string rules then double every backslash.
    EXPECT_EQ(exec_value("/a\"b`c$d\\e"), "\"/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e\"");
    // A literal percent sign is doubled so it is not read as a field code such as the %u used in
    // desktop entries.
    EXPECT_EQ(exec_value("/100%/x"), "\"/100%%/x\"");
}

class AutostartPlugin : public ::testing::Test {
protected:
    // The environment is set before any plugin call, and the product name set here gives the entry
    // both its file name and its Name= line.
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        app_->set_product_name("MarrowFin Reelkeeper");
    }
    void TearDown() override {
        std::filesystem::remove_all(config_);
        unsetenv("XDG_CONFIG_HOME");
    }

    // The pid keeps test binaries that run at the same time apart; every test in one process
    // reuses this folder, which is why TearDown removes it whole.
    std::filesystem::path config_ =
        std::filesystem::temp_directory_path() / ("reelkeeper-autostart-" + std::to_string(getpid()));
    std::filesystem::path entry_ = config_ / "autostart" / "MarrowFin Reelkeeper.desktop";
    std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>("/opt/reel keeper/marrowfin-reelkeeper");
    std::unique_ptr<shell::Plugin> plugin_ = shell::plugins::make_autostart();
};

TEST_F(AutostartPlugin, EnableWritesTheEntryThatStartsTheProgramAndDisableRemovesIt) {
    // With no entry on disk the command answers false rather than failing.
    EXPECT_EQ(call_plugin(*plugin_, app_, "is_enabled").value, false);

    EXPECT_TRUE(call_plugin(*plugin_, app_, "enable").ok());
    ASSERT_TRUE(std::filesystem::is_regular_file(entry_));
    std::ifstream in(entry_);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "[Desktop Entry]\nType=Application\nVersion=1.0\nName=MarrowFin Reelkeeper\n"
              "Exec=\"/opt/reel keeper/marrowfin-reelkeeper\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(call_plugin(*plugin_, app_, "is_enabled").value, true);
    EXPECT_TRUE(call_plugin(*plugin_, app_, "enable").ok()) << "enabling twice must work";

    EXPECT_TRUE(call_plugin(*plugin_, app_, "disable").ok());
    EXPECT_FALSE(std::filesystem::exists(entry_));
    EXPECT_EQ(call_plugin(*plugin_, app_, "is_enabled").value, false);
    EXPECT_TRUE(call_plugin(*plugin_, app_, "disable").ok()) << "disabling without an entry must work";
}

TEST_F(AutostartPlugin, EnableReplacesAPlantedLinkInsteadOfWritingThroughIt) {
    const auto target = config_ / "elsewhere";
    std::filesystem::create_directories(entry_.parent_path());
    std::ofstream(target) << "keep";
    std::filesystem::create_symlink(target, entry_);
    // A link at the entry's path is not counted as an enabled entry, even though its target is a
    // regular file.
    EXPECT_FALSE(call_plugin(*plugin_, app_, "is_enabled").value->get<bool>());

    EXPECT_TRUE(call_plugin(*plugin_, app_, "enable").ok());
    // The target's first word is still "keep" after enable, which shows the write did not follow
    // the link.
    EXPECT_FALSE(std::filesystem::is_symlink(entry_));
    std::ifstream in(target);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");
}

// Every text the plugin can answer a failure with, from the failure; the system's words and
// number as the shell forms them for every plugin.
TEST_F(AutostartPlugin, FailuresAnswerTheSystemsWordsAndNumber) {
    // Each case holds a label, the folder tree to build, the command to send and the exact error
    // text expected.
    const struct {
        const char* name;
        std::function<void()> arrange;
        const char* command;
        std::string text;
    } cases[] = {
        {"the config folder is a file", [&] { std::ofstream(config_) << "x"; }, "enable",
         "Not a directory (os error 20)"},
        {"the autostart folder is a file",
         [&] {
             std::filesystem::create_directories(config_);
             std::ofstream(config_ / "autostart") << "x";
         },
         "enable", "Not a directory (os error 20)"},
        {"the entry is a folder", [&] { std::filesystem::create_directories(entry_ / "inside"); }, "enable",
         "Is a directory (os error 21)"},
        {"the entry to remove is a folder", [&] { std::filesystem::create_directories(entry_ / "inside"); }, "disable",
         "Is a directory (os error 21)"},
    };
    // Each case starts from a missing config folder, so a tree left by the previous case cannot
    // change the error.
    for (const auto& c : cases) {
        std::filesystem::remove_all(config_);
        c.arrange();
        EXPECT_EQ(call_plugin(*plugin_, app_, c.command).error, c.text) << c.name;
    }
    // Errors the plugin cannot be made to hit here are checked on os_error_text directly: the
    // system's message followed by the errno value in parentheses.
    for (const auto& [number, text] :
         std::initializer_list<std::pair<int, std::string>>{{ENOENT, "No such file or directory (os error 2)"},
                                                            {EACCES, "Permission denied (os error 13)"},
                                                            {EEXIST, "File exists (os error 17)"},
                                                            {ENOSPC, "No space left on device (os error 28)"}})
        EXPECT_EQ(shell::os_error_text(number), text);
}

}  // namespace
}  // namespace reelkeeper::test
