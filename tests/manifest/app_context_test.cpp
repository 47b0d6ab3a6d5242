/*
 * Builds the application context once from a one-file page table and checks that the manifest's
 * values reach it. The checks cover product and package data, the single window's settings,
 * security, build and bundle entries, the embedded window icon, and the command permissions of
 * window main. SetUpTestSuite creates the context on the heap and TearDownTestSuite deletes it, so
 * every test reads the same object through context(). The page table is a file-scope array, so a
 * test can compare the context's table pointer with its address.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>

#include "../pages/brotli_test_streams.h"
#include "app_context.h"

namespace {

// A one-entry page table: the context must carry exactly what it was handed.
const std::vector<std::uint8_t> stream = reelkeeper::test::brotli_stream(reelkeeper::test::bytes_of("hi"));
// find_page_file is expected to decompress this stream back to the two bytes h and i.
const shell::PageFile table[] = {{"/index.html", stream}};

class AppContextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        shell::PageScriptHashes hashes;
        // The single global hash is what the last page-file check expects
        // page_script_hashes("/index.html") to yield.
        hashes.global = {{shell::CspHashKind::script, "'sha256-test'"}};
        // build_app_context is the function under test; its result lives on the heap until
        // TearDownTestSuite.
        context_ = new shell::AppContext(reelkeeper::build_app_context(shell::PageFiles(table, hashes)));
    }
    static void TearDownTestSuite() { delete context_; }
    static const shell::AppContext& context() { return *context_; }

private:
    // Null until SetUpTestSuite runs; context() dereferences it unchecked, so it is only valid
    // inside this suite.
    static inline shell::AppContext* context_ = nullptr;
};

TEST_F(AppContextTest, TopLevelAndPackageInformation) {
    const auto& config = context().config;
    EXPECT_EQ(config.product_name, "MarrowFin Reelkeeper");
    EXPECT_EQ(config.version, (shell::SemVer{0, 1, 0, "", ""}));
    // A lowercase letter first, then at least one dot-separated label: com.example.app passes, a
    // single word fails.
    EXPECT_TRUE(std::regex_match(config.identifier, std::regex(R"([a-z][a-z0-9-]*(\.[a-z0-9-]+)+)")))
        << config.identifier;

    const auto& package = context().package_info;
    EXPECT_EQ(package.name, "MarrowFin Reelkeeper");
    EXPECT_EQ(package.version, (shell::SemVer{0, 1, 0, "", ""}));
    EXPECT_EQ(package.package_name, "marrowfin-reelkeeper");
    EXPECT_FALSE(package.authors.empty());
    EXPECT_FALSE(package.description.empty());
}

TEST_F(AppContextTest, WindowMainIsHiddenAt1000By700WithEverySettingAsListed) {
    ASSERT_EQ(context().config.windows.size(), 1u);
    const shell::WindowConfig& window = context().config.windows.front();
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.title, "MarrowFin Reelkeeper");
    EXPECT_EQ(window.url, "index.html");
    EXPECT_EQ(window.width, 1000.0);
    EXPECT_EQ(window.height, 700.0);
    EXPECT_FALSE(window.x.has_value());
    EXPECT_FALSE(window.y.has_value());

    // Each row pairs a setting name with a pointer to its bool member, so one loop checks them all
    // and reports the failing name. Settings in on must be true and those in off false.
    const std::pair<const char*, bool shell::WindowConfig::*> on[] = {
        {"create", &shell::WindowConfig::create},
        {"resizable", &shell::WindowConfig::resizable},
        {"maximizable", &shell::WindowConfig::maximizable},
        {"minimizable", &shell::WindowConfig::minimizable},
        {"closable", &shell::WindowConfig::closable},
        {"decorations", &shell::WindowConfig::decorations},
        {"focus", &shell::WindowConfig::focus},
        {"focusable", &shell::WindowConfig::focusable},
        {"drag_drop_enabled", &shell::WindowConfig::drag_drop_enabled},
    };
    const std::pair<const char*, bool shell::WindowConfig::*> off[] = {
        {"visible", &shell::WindowConfig::visible},
        {"center", &shell::WindowConfig::center},
        {"fullscreen", &shell::WindowConfig::fullscreen},
        {"maximized", &shell::WindowConfig::maximized},
        {"always_on_top", &shell::WindowConfig::always_on_top},
        {"always_on_bottom", &shell::WindowConfig::always_on_bottom},
        {"visible_on_all_workspaces", &shell::WindowConfig::visible_on_all_workspaces},
        {"skip_taskbar", &shell::WindowConfig::skip_taskbar},
        {"javascript_disabled", &shell::WindowConfig::javascript_disabled},
    };
    for (const auto& [name, member] : on) {
        EXPECT_TRUE(window.*member) << name;
    }
    for (const auto& [name, member] : off) {
        EXPECT_FALSE(window.*member) << name;
    }
    // All four size limits are optionals and must be unset.
    for (const auto& limit : {window.min_width, window.min_height, window.max_width, window.max_height}) {
        EXPECT_FALSE(limit.has_value());
    }
    EXPECT_FALSE(window.user_agent.has_value());
    EXPECT_FALSE(window.devtools.has_value());
}

TEST_F(AppContextTest, NoPolicyAndTheAssetProtocolOpenToEveryPath) {
    const auto& security = context().config.security;
    EXPECT_FALSE(security.csp.has_value());
    EXPECT_FALSE(security.freeze_prototype);
    EXPECT_TRUE(security.asset_protocol.enable);
    // The asset scope is the single glob **, which the test name reads as every path.
    EXPECT_EQ(security.asset_protocol.scope, std::vector<std::string>{"**"});
}

TEST_F(AppContextTest, BuildAndBundleValues) {
    const auto& config = context().config;
    EXPECT_TRUE(config.build.dev_server_url.starts_with("http://")) << config.build.dev_server_url;
    EXPECT_FALSE(config.build.page_folder.empty());
    const std::vector<std::string> icons{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                         "icons/icon.icns", "icons/icon.ico"};
    EXPECT_EQ(config.bundle.icons, icons);
    for (const auto& icon : icons) {
        // Each listed icon must exist as a regular file under the source directory, not only
        // appear in the list.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(REELKEEPER_SOURCE_DIR) / icon)) << icon;
    }
    EXPECT_EQ(config.bundle.sidecars, (std::vector<std::string>{"binaries/ffmpeg", "binaries/ffprobe"}));
}

TEST_F(AppContextTest, CarriesThePageFilesItWasGiven) {
    const auto& pages = context().page_files;
    ASSERT_EQ(pages.table().size(), 1u);
    // Equal data() pointers show the context refers to the given array itself.
    EXPECT_EQ(pages.table().data(), table);
    // find_page_file returns decoded bytes, so the Brotli stream made above must come back as h,
    // i.
    EXPECT_EQ(pages.find_page_file("/index.html"), (std::vector<std::uint8_t>{'h', 'i'}));
    ASSERT_EQ(pages.page_script_hashes("/index.html").size(), 1u);
}

TEST_F(AppContextTest, DefaultWindowIconIsTheEmbedded32PixelImage) {
    ASSERT_TRUE(context().default_window_icon.has_value());
    const auto& icon = *context().default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // Four bytes per pixel in RGBA order: 32 * 32 * 4 = 4096.
    EXPECT_EQ(icon.rgba.size(), std::size_t{icon.width} * icon.height * 4);
    // The picture has transparent corners and an opaque body.
    EXPECT_EQ(icon.rgba[3], 0);
    // Byte 3 is the top-left pixel's alpha; (16 * 32 + 16) * 4 + 3 = 2115 is the alpha of the
    // pixel at column 16, row 16.
    EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

// The grants of window "main", by plugin: how many commands each has, and some of them by name.
TEST_F(AppContextTest, WindowMainIsGrantedTheListedCommandsAndNothingIsDenied) {
    const auto& permissions = context().permissions;
    EXPECT_EQ(permissions.allowed.size(), 157u) << "153 commands, the store's kept_aside and the token store's three";
    EXPECT_TRUE(permissions.denied.empty());

    // These counts add up to 157 as well, so a command moved between plugins fails the map
    // comparison even when the total stays the same.
    const std::map<std::string, std::size_t> per_plugin{
        {"app", 8},       {"event", 4}, {"image", 5},           {"menu", 22},      {"path", 8},
        {"resources", 1}, {"tray", 12}, {"webview", 4},         {"window", 28},    {"autostart", 3},
        {"dialog", 3},    {"fs", 12},   {"global-shortcut", 4}, {"http", 5},       {"notification", 17},
        {"opener", 2},    {"shell", 1}, {"store", 15},          {"credentials", 3}};
    std::map<std::string, std::size_t> counted;
    for (const auto& [command, grants] : permissions.allowed) {
        ASSERT_TRUE(command.starts_with("plugin:")) << command;
        // Keys have the form plugin:NAME|command; substr starts after the seven characters of
        // plugin: and stops at the bar, so plugin:fs|write counts under fs.
        ++counted[command.substr(7, command.find('|') - 7)];
        // Each command has exactly one grant: window main only, no webview list, and local set.
        ASSERT_EQ(grants.size(), 1u) << command;
        EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"}) << command;
        EXPECT_TRUE(grants[0].webviews.empty()) << command;
        EXPECT_TRUE(grants[0].local) << command;
    }
    EXPECT_EQ(counted, per_plugin);

    for (const char* command : {"plugin:app|version",
                                "plugin:app|shell_version",
                                "plugin:app|bundle_type",
                                "plugin:event|listen",
                                "plugin:event|emit_to",
                                "plugin:image|from_bytes",
                                "plugin:menu|set_as_help_menu_for_nsapp",
                                "plugin:path|resolve_directory",
                                "plugin:resources|close",
                                "plugin:tray|set_show_menu_on_left_click",
                                "plugin:webview|internal_toggle_devtools",
                                "plugin:window|inner_size",
                                "plugin:window|scene_identifier",
                                "plugin:autostart|is_enabled",
                                "plugin:dialog|open",
                                "plugin:fs|read_dir",
                                "plugin:fs|read_text_file_lines_next",
                                "plugin:fs|write",
                                "plugin:fs|rename",
                                "plugin:fs|remove",
                                "plugin:global-shortcut|unregister_all",
                                "plugin:http|fetch_cancel_body",
                                "plugin:notification|permission_state",
                                "plugin:opener|reveal_item_in_dir",
                                "plugin:shell|execute",
                                "plugin:store|get_store",
                                "plugin:store|reload",
                                "plugin:credentials|get",
                                "plugin:credentials|set",
                                "plugin:credentials|delete"})
        EXPECT_TRUE(permissions.allowed.contains(command)) << command;
    // Commands that must stay ungranted; copy_file is also checked as an ACL refusal in
    // AnotherWindowIsGrantedNothing.
    for (const char* command : {"plugin:fs|copy_file", "plugin:shell|open", "plugin:shell|spawn", "plugin:shell|kill",
                                "plugin:opener|open_path", "plugin:global-shortcut|register_all"})
        EXPECT_FALSE(permissions.allowed.contains(command)) << command;
}

TEST_F(AppContextTest, TheRunnerAndTheFiveHttpCommandsBringTheirOwnScopes) {
    const auto& permissions = context().permissions;
    // check takes the window label, the command and the plugin name. It returns the matching
    // grant's scopes or an error text.
    const auto execute = permissions.check("main", "plugin:shell|execute", "shell");
    ASSERT_TRUE(execute.has_value());
    // The runner may only start the two sidecars that BuildAndBundleValues expects in the bundle.
    EXPECT_EQ(execute->allow_scopes, (shell::Json::array({{{"name", "binaries/ffmpeg"}, {"sidecar", true}},
                                                          {{"name", "binaries/ffprobe"}, {"sidecar", true}}})));
    EXPECT_EQ(execute->deny_scopes, shell::Json::array());
    for (const char* command : {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body"}) {
        const auto http = permissions.check("main", std::string("plugin:http|") + command, "http");
        ASSERT_TRUE(http.has_value()) << command;
        // REELKEEPER_SERVICE_URL is a string literal joined to the suffix at compile time, so each
        // HTTP command is limited to the service's clips API addresses.
        EXPECT_EQ(http->allow_scopes, (shell::Json::array({{{"url", REELKEEPER_SERVICE_URL "/api/clips/*"}}})))
            << command;
        EXPECT_EQ(http->deny_scopes, shell::Json::array()) << command;
    }
    EXPECT_EQ(permissions.command_scopes.size(), 2u);
    // A granted command with no scope of its own gets an empty allow list rather than an error.
    EXPECT_EQ(permissions.check("main", "plugin:store|load", "store")->allow_scopes, shell::Json::array());
}

TEST_F(AppContextTest, FileSystemAndOpenerHaveGlobalScopes) {
    const auto& permissions = context().permissions;
    EXPECT_EQ(permissions.global_scopes.size(), 2u);
    std::vector<std::string> fs_allowed;
    // Each allow entry is an object with a path key. Both sides are sorted, so the order in the
    // manifest does not matter.
    for (const auto& entry : permissions.global_scopes.at("fs").allow) fs_allowed.push_back(entry.at("path"));
    std::ranges::sort(fs_allowed);
    std::vector<std::string> expected;
    for (const char* folder : {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG", "$VIDEO"}) {
        expected.emplace_back(folder);
        expected.push_back(std::string(folder) + "/**");
    }
    std::ranges::sort(expected);
    EXPECT_EQ(fs_allowed, expected);
    // The list of picked folders widens the scope at the next start, so only the dialog writes it.
    EXPECT_EQ(
        permissions.global_scopes.at("fs").deny,
        (shell::Json::array({{{"path", "$APPLOCALDATA/EBWebView/**"}}, {{"path", "$APPDATA/picked-folders.json"}}})));

    const auto open_url = permissions.check("main", "plugin:opener|open_url", "opener");
    ASSERT_TRUE(open_url.has_value());
    // Four schemes, each followed by any text.
    EXPECT_EQ(open_url->allow_scopes,
              (shell::Json::array(
                  {{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}})));
    EXPECT_EQ(open_url->deny_scopes, shell::Json::array());
}

TEST_F(AppContextTest, AnotherWindowIsGrantedNothing) {
    const auto& permissions = context().permissions;
    // A window label outside the grant gets the same refusal text as an ungranted command in
    // window main.
    EXPECT_EQ(permissions.check("settings", "plugin:store|load", "store").error(),
              "Command plugin:store|load not allowed by ACL");
    EXPECT_EQ(permissions.check("main", "plugin:fs|copy_file", "fs").error(),
              "Command plugin:fs|copy_file not allowed by ACL");
}

}  // namespace
