#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

// The app configuration, compiled from manifest/*.json when the program is built and checked
// then; nothing of it is read at run time.
namespace reelkeeper::manifest {

// Every setting of a window is written out in the manifest, so no shell default decides.
struct WindowSettings {
    std::string_view label;
    std::string_view title;
    std::string_view url;
    double width;
    double height;
    std::optional<double> x;
    std::optional<double> y;
    bool center;
    bool create;
    bool visible;
    bool resizable;
    bool maximizable;
    bool minimizable;
    bool closable;
    bool decorations;
    bool shadow;
    bool focus;
    bool focusable;
    bool drag_drop_enabled;
    bool general_autofill_enabled;
    bool allow_link_preview;
    bool fullscreen;
    bool maximized;
    bool transparent;
    bool always_on_top;
    bool always_on_bottom;
    bool visible_on_all_workspaces;
    bool content_protected;
    bool skip_taskbar;
    bool incognito;
    bool zoom_hotkeys_enabled;
    bool browser_extensions_enabled;
    bool use_https_scheme;
    bool javascript_disabled;
    bool hidden_title;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<std::string_view> user_agent;
    std::optional<std::string_view> theme;
    std::optional<bool> devtools;
};

struct AssetProtocol {
    bool enabled;
    std::span<const std::string_view> scope;
};

struct Security {
    std::optional<std::string_view> content_security_policy;
    bool freeze_prototype;
    AssetProtocol asset_protocol;
};

struct PageSource {
    std::string_view dist_folder;
    std::string_view dev_server_url;
};

struct Packaging {
    std::span<const std::string_view> icons;
    std::span<const std::string_view> sidecars;
};

struct Package {
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

// The permissions of the windows, resolved from the capabilities and the permission manifests.
// Scope entries stay JSON text ("[]" when there are none).
struct CommandGrant {
    std::span<const std::string_view> windows;  // glob patterns of window labels
    bool local;                                 // for the local page only
    std::optional<std::size_t> command_scope;   // index into PermissionTable::command_scopes
    std::string_view identifier;                // the capability entry that granted it
};

struct GrantedCommand {
    std::string_view command;  // "plugin:<plugin>|<command>"
    std::span<const CommandGrant> grants;
};

struct ScopeEntries {
    std::string_view allow_json;
    std::string_view deny_json;
};

struct PluginScope {
    std::string_view plugin;
    ScopeEntries scope;
};

struct PermissionTable {
    std::span<const GrantedCommand> allowed;
    std::span<const GrantedCommand> denied;
    std::span<const ScopeEntries> command_scopes;
    std::span<const PluginScope> global_scopes;
};

struct AppManifest {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::span<const WindowSettings> windows;
    Security security;
    PageSource page;
    Packaging packaging;
    Package package;
    PermissionTable permissions;
};

const AppManifest& app_manifest();

}  // namespace reelkeeper::manifest
