#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.h"
#include "shell/pages.h"
#include "shell/permissions.h"

namespace shell {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    // Strict "MAJOR.MINOR.PATCH[-pre][+build]".
    static std::optional<SemVer> parse(std::string_view text);
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// A window as the manifest defines it: the settings this shell acts on. Defaults are its own.
struct WindowConfig {
    std::string label = "main";
    std::string title;
    std::string url = "index.html";
    double width = 800;
    double height = 600;
    std::optional<double> x, y;
    bool center = false;
    bool create = true;
    bool visible = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool focus = true;
    bool focusable = true;
    bool drag_drop_enabled = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool javascript_disabled = false;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<std::string> user_agent;
    std::optional<bool> devtools;
};

struct AssetProtocolConfig {
    bool enable = false;
    std::vector<std::string> scope;  // glob patterns of readable paths
};

struct SecurityConfig {
    std::optional<std::string> csp;
    bool freeze_prototype = false;
    AssetProtocolConfig asset_protocol;
};

struct BuildConfig {
    std::string page_folder;     // the page build's output, embedded at build time
    std::string dev_server_url;  // where development builds would load the page from
};

struct BundleConfig {
    std::vector<std::string> icons;
    std::vector<std::string> sidecars;  // programs shipped beside the executable, e.g. "binaries/ffmpeg"
};

struct Config {
    std::string product_name;
    SemVer version;
    std::string identifier;  // reverse-domain; names the per-user folders
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    BuildConfig build;
    BundleConfig bundle;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;  // "marrowfin-reelkeeper"
};

struct Icon {
    std::vector<std::uint8_t> rgba;  // 8-bit RGBA, row by row
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Decodes an image file (PNG) into RGBA; used for the default window icon.
std::expected<Icon, std::string> decode_icon(std::span<const std::uint8_t> image_file);

// What the shell runs with; built once, read-only afterwards.
struct AppContext {
    Config config;
    PageFiles page_files;
    PermissionTable permissions;
    std::optional<Icon> default_window_icon;
    PackageInfo package_info;
};

}  // namespace shell
