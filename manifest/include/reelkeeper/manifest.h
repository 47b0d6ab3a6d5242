#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "shell/context.h"

// The app configuration, compiled from manifest/*.json when the program is built and checked
// then; nothing of it is read at run time.
namespace reelkeeper::manifest {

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
    Security security;
    PageSource page;
    Packaging packaging;
    Package package;
    PermissionTable permissions;
};

const AppManifest& app_manifest();

// The windows as the shell takes them, every setting it acts on written out so no shell default
// decides; the settings it cannot act on were held at their one value when this was compiled.
std::vector<shell::WindowConfig> window_configs();

}  // namespace reelkeeper::manifest
