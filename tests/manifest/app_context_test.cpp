#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "../pages/brotli_test_streams.h"
#include "app_context.h"

namespace {

// A one-entry page table: the context must carry exactly what it was handed.
const std::vector<std::uint8_t> stream = reelkeeper::test::brotli_stream(reelkeeper::test::bytes_of("hi"));
const shell::PageFile table[] = {{"/index.html", stream}};

class AppContextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        shell::PageScriptHashes hashes;
        hashes.global = {{shell::CspHashKind::script, "'sha256-test'"}};
        context_ = new shell::AppContext(reelkeeper::build_app_context(shell::PageFiles(table, hashes)));
    }
    static void TearDownTestSuite() { delete context_; }
    static const shell::AppContext& context() { return *context_; }

private:
    static inline shell::AppContext* context_ = nullptr;
};

TEST_F(AppContextTest, TopLevelAndPackageInformation) {
    const auto& config = context().config;
    EXPECT_EQ(config.product_name, "MarrowFin Reelkeeper");
    EXPECT_EQ(config.version, (shell::SemVer{0, 1, 0, "", ""}));
    EXPECT_TRUE(std::regex_match(config.identifier, std::regex(R"([a-z][a-z0-9-]*(\.[a-z0-9-]+)+)")))
        << config.identifier;

    const auto& package = context().package_info;
    EXPECT_EQ(package.name, "MarrowFin Reelkeeper");
    EXPECT_EQ(package.version, (shell::SemVer{0, 1, 0, "", ""}));
    EXPECT_EQ(package.crate_name, "marrowfin-reelkeeper");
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

    const std::pair<const char*, bool shell::WindowConfig::*> on[] = {
        {"create", &shell::WindowConfig::create},
        {"resizable", &shell::WindowConfig::resizable},
        {"maximizable", &shell::WindowConfig::maximizable},
        {"minimizable", &shell::WindowConfig::minimizable},
        {"closable", &shell::WindowConfig::closable},
        {"decorations", &shell::WindowConfig::decorations},
        {"shadow", &shell::WindowConfig::shadow},
        {"focus", &shell::WindowConfig::focus},
        {"focusable", &shell::WindowConfig::focusable},
        {"drag_drop_enabled", &shell::WindowConfig::drag_drop_enabled},
        {"general_autofill_enabled", &shell::WindowConfig::general_autofill_enabled},
        {"allow_link_preview", &shell::WindowConfig::allow_link_preview},
    };
    const std::pair<const char*, bool shell::WindowConfig::*> off[] = {
        {"visible", &shell::WindowConfig::visible},
        {"center", &shell::WindowConfig::center},
        {"fullscreen", &shell::WindowConfig::fullscreen},
        {"maximized", &shell::WindowConfig::maximized},
        {"transparent", &shell::WindowConfig::transparent},
        {"always_on_top", &shell::WindowConfig::always_on_top},
        {"always_on_bottom", &shell::WindowConfig::always_on_bottom},
        {"visible_on_all_workspaces", &shell::WindowConfig::visible_on_all_workspaces},
        {"content_protected", &shell::WindowConfig::content_protected},
        {"skip_taskbar", &shell::WindowConfig::skip_taskbar},
        {"incognito", &shell::WindowConfig::incognito},
        {"zoom_hotkeys_enabled", &shell::WindowConfig::zoom_hotkeys_enabled},
        {"browser_extensions_enabled", &shell::WindowConfig::browser_extensions_enabled},
        {"use_https_scheme", &shell::WindowConfig::use_https_scheme},
        {"javascript_disabled", &shell::WindowConfig::javascript_disabled},
        {"hidden_title", &shell::WindowConfig::hidden_title},
    };
    for (const auto& [name, member] : on) {
        EXPECT_TRUE(window.*member) << name;
    }
    for (const auto& [name, member] : off) {
        EXPECT_FALSE(window.*member) << name;
    }
    for (const auto& limit : {window.min_width, window.min_height, window.max_width, window.max_height}) {
        EXPECT_FALSE(limit.has_value());
    }
    EXPECT_FALSE(window.user_agent.has_value());
    EXPECT_FALSE(window.theme.has_value());
    EXPECT_FALSE(window.devtools.has_value());
}

TEST_F(AppContextTest, NoPolicyAndTheAssetProtocolOpenToEveryPath) {
    const auto& security = context().config.security;
    EXPECT_FALSE(security.csp.has_value());
    EXPECT_FALSE(security.freeze_prototype);
    EXPECT_TRUE(security.asset_protocol.enable);
    EXPECT_EQ(security.asset_protocol.scope, std::vector<std::string>{"**"});
}

TEST_F(AppContextTest, BuildAndBundleValues) {
    const auto& config = context().config;
    EXPECT_TRUE(config.build.dev_url.starts_with("http://")) << config.build.dev_url;
    EXPECT_FALSE(config.build.frontend_dist.empty());
    const std::vector<std::string> icons{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                         "icons/icon.icns", "icons/icon.ico"};
    EXPECT_EQ(config.bundle.icons, icons);
    for (const auto& icon : icons) {
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(REELKEEPER_SOURCE_DIR) / icon)) << icon;
    }
    EXPECT_EQ(config.bundle.external_bin, (std::vector<std::string>{"binaries/ffmpeg", "binaries/ffprobe"}));
}

TEST_F(AppContextTest, CarriesThePageFilesItWasGiven) {
    const auto& pages = context().page_files;
    ASSERT_EQ(pages.table().size(), 1u);
    EXPECT_EQ(pages.table().data(), table);
    EXPECT_EQ(pages.find_page_file("/index.html"), (std::vector<std::uint8_t>{'h', 'i'}));
    ASSERT_EQ(pages.page_script_hashes("/index.html").size(), 1u);
}

TEST_F(AppContextTest, DefaultWindowIconIsTheEmbedded32PixelImage) {
    ASSERT_TRUE(context().default_window_icon.has_value());
    const auto& icon = *context().default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    EXPECT_EQ(icon.rgba.size(), std::size_t{icon.width} * icon.height * 4);
    // The picture has transparent corners and an opaque body.
    EXPECT_EQ(icon.rgba[3], 0);
    EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST_F(AppContextTest, PermissionCheckRefusesEveryCallWithAReason) {
    const auto& check = context().permissions.check;
    ASSERT_TRUE(check);
    for (const auto& [plugin, command] : {std::pair{"fs", "read_dir"}, std::pair{"store", "load"}}) {
        const auto answer = check("main", plugin, command);
        ASSERT_FALSE(answer.has_value()) << plugin << "|" << command;
        EXPECT_NE(answer.error().find(std::string(plugin) + "|" + command), std::string::npos) << answer.error();
    }
}

}  // namespace
