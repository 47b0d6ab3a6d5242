/*
 * Builds the application context from the compiled manifest: product identity and version, window
 * configs, security and asset settings, page and packaging settings, the page files passed in, a
 * default window icon and the permission table. Version text and scope JSON are parsed here. A
 * version that does not parse stops the program through fatal, while an icon that fails to decode
 * just leaves the icon unset. Scope entries keep the manifest's order, so each grant's
 * command_scope index still points at the same entry.
 */
#include "app_context.h"

#include <map>
#include <string>
#include <vector>

#include "reelkeeper/icons.h"
#include "reelkeeper/manifest.h"
#include "shell/fatal.h"

namespace reelkeeper {

namespace {

// Each view is copied into an owned string, so the config does not point into manifest storage.
std::vector<std::string> to_strings(std::span<const std::string_view> texts) { return {texts.begin(), texts.end()}; }

template <typename T>
std::optional<std::string> owned(const std::optional<T>& text) {
    // Only an absent text becomes nullopt; an empty one stays an empty string.
    return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

shell::SemVer parse_version(std::string_view text) {
    auto version = shell::SemVer::parse(text);
    if (!version) {
        // The manifest compiler checked this text; reaching here means the build is broken.
        shell::fatal("the manifest version \"" + std::string(text) + "\" is not a semantic version");
    }
    return *version;
}

shell::Json scope_json(std::string_view text) {
    // Written by the manifest compiler, which checked it; it always parses.
    return shell::Json::parse(text);
}

shell::ScopeEntries scope_entries(const manifest::ScopeEntries& entries) {
    return {scope_json(entries.allow_json), scope_json(entries.deny_json)};
}

std::map<std::string, std::vector<shell::CommandGrant>, std::less<>> grants_by_command(
    std::span<const manifest::GrantedCommand> commands) {
    std::map<std::string, std::vector<shell::CommandGrant>, std::less<>> out;
    for (const auto& command : commands) {
        // operator[] creates the list even for a command listed with no grants, which check then
        // treats as not granted, and repeated commands merge into one list.
        auto& grants = out[std::string(command.command)];
        for (const auto& grant : command.grants) {
            // Webview patterns are left empty, so each grant covers every web view of a matching
            // window.
            grants.push_back(
                {to_strings(grant.windows), {}, grant.local, grant.command_scope, std::string(grant.identifier)});
        }
    }
    return out;
}

// The table the manifest compiler resolved from the capabilities and the permission manifests.
shell::PermissionTable permission_table(const manifest::PermissionTable& resolved) {
    shell::PermissionTable table;
    table.allowed = grants_by_command(resolved.allowed);
    table.denied = grants_by_command(resolved.denied);
    for (const auto& scope : resolved.command_scopes) {
        // Pushed in manifest order, so index i in a grant's command_scope selects
        // resolved.command_scopes[i].
        table.command_scopes.push_back(scope_entries(scope));
    }
    for (const auto& plugin : resolved.global_scopes) {
        // emplace keeps the first entry if a plugin name appears twice.
        table.global_scopes.emplace(std::string(plugin.plugin), scope_entries(plugin.scope));
    }
    return table;
}

}  // namespace

shell::AppContext build_app_context(shell::PageFiles pages) {
    const manifest::AppManifest& app = manifest::app_manifest();
    shell::AppContext context;

    shell::Config& config = context.config;
    config.product_name = std::string(app.product_name);
    config.version = parse_version(app.version);
    config.identifier = std::string(app.identifier);

    config.windows = manifest::window_configs();

    config.security.csp = owned(app.security.content_security_policy);
    config.security.freeze_prototype = app.security.freeze_prototype;
    config.security.asset_protocol.enable = app.security.asset_protocol.enabled;
    config.security.asset_protocol.scope = to_strings(app.security.asset_protocol.scope);

    // The development address was checked when the manifest was compiled; only development
    // builds would load from it.
    config.build.page_folder = std::string(app.page.dist_folder);
    config.build.dev_server_url = std::string(app.page.dev_server_url);
    config.bundle.icons = to_strings(app.packaging.icons);
    config.bundle.sidecars = to_strings(app.packaging.sidecars);

    // The page files are moved in, so the parameter is left empty.
    context.page_files = std::move(pages);

    // A missing icon is not fatal here; the tray set-up that needs it decides.
    if (auto icon = shell::decode_icon(default_window_icon_png())) {
        context.default_window_icon = std::move(*icon);
    }

    context.package_info.name = config.product_name;
    // The same text is parsed a second time, so this equals config.version.
    context.package_info.version = parse_version(app.version);
    context.package_info.authors = std::string(app.package.authors);
    context.package_info.description = std::string(app.package.description);
    context.package_info.package_name = std::string(app.package.package_name);

    context.permissions = permission_table(app.permissions);
    return context;
}

}  // namespace reelkeeper
