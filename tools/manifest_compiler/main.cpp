// Compiles the app configuration into C++ constants and checks it on the way:
//   manifest_compiler <source-root> <output.cpp> <app.json> <permissions-folder> [<capability.json>...]
// The capabilities are resolved against the permission manifests into the table of grants and
// scopes the shell consults. Any fault (a missing or unknown setting, a wrong type, a bad
// version, identifier or path, a capability for a window that does not exist, a permission no
// manifest defines) fails the build with every fault listed.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "../support/generated_source.h"
#include "cpp_emitter.h"
#include "manifest_checks.h"
#include "permission_catalog.h"
#include "permission_resolver.h"
#include "permission_table_source.h"
#include "strict_object.h"

namespace fs = std::filesystem;
using namespace reelkeeper::tools;

namespace {

constexpr std::string_view tool = "manifest_compiler";

enum class Kind { owned_text, number, optional_number, flag, optional_owned_text, optional_flag };

struct Field {
    std::string_view name;
    Kind kind;
};

// The settings the shell acts on, in the order of shell::WindowConfig; designated initializers
// refuse any other.
constexpr Field window_fields[] = {
    {"label", Kind::owned_text},
    {"title", Kind::owned_text},
    {"url", Kind::owned_text},
    {"width", Kind::number},
    {"height", Kind::number},
    {"x", Kind::optional_number},
    {"y", Kind::optional_number},
    {"center", Kind::flag},
    {"create", Kind::flag},
    {"visible", Kind::flag},
    {"resizable", Kind::flag},
    {"maximizable", Kind::flag},
    {"minimizable", Kind::flag},
    {"closable", Kind::flag},
    {"decorations", Kind::flag},
    {"focus", Kind::flag},
    {"focusable", Kind::flag},
    {"drag_drop_enabled", Kind::flag},
    {"fullscreen", Kind::flag},
    {"maximized", Kind::flag},
    {"always_on_top", Kind::flag},
    {"always_on_bottom", Kind::flag},
    {"visible_on_all_workspaces", Kind::flag},
    {"skip_taskbar", Kind::flag},
    {"javascript_disabled", Kind::flag},
    {"min_width", Kind::optional_number},
    {"min_height", Kind::optional_number},
    {"max_width", Kind::optional_number},
    {"max_height", Kind::optional_number},
    {"user_agent", Kind::optional_owned_text},
    {"devtools", Kind::optional_flag},
};

// Settings the GTK shell has no means to act on. Each stays in the manifest at the one value the
// shell behaves as (JSON text), so a changed value fails the build instead of doing nothing.
struct FixedField {
    Field field;
    std::string_view value;
};

constexpr FixedField fixed_window_fields[] = {
    {{"shadow", Kind::flag}, "true"},
    {{"general_autofill_enabled", Kind::flag}, "true"},
    {{"allow_link_preview", Kind::flag}, "true"},
    {{"transparent", Kind::flag}, "false"},
    {{"content_protected", Kind::flag}, "false"},
    {{"incognito", Kind::flag}, "false"},
    {{"zoom_hotkeys_enabled", Kind::flag}, "false"},
    {{"browser_extensions_enabled", Kind::flag}, "false"},
    {{"use_https_scheme", Kind::flag}, "false"},
    {{"hidden_title", Kind::flag}, "false"},
    {{"theme", Kind::optional_owned_text}, "null"},
};

std::string field_expression(StrictObject& window, const Field& field) {
    switch (field.kind) {
        case Kind::owned_text: return CppEmitter::owned_text(window.text(field.name));
        case Kind::number: return CppEmitter::number(window.number(field.name));
        case Kind::optional_number: return CppEmitter::optional_number(window.optional_number(field.name));
        case Kind::flag: return CppEmitter::flag(window.flag(field.name));
        case Kind::optional_owned_text: return CppEmitter::optional_owned_text(window.optional_text(field.name));
        case Kind::optional_flag: return CppEmitter::optional_flag(window.optional_flag(field.name));
    }
    return {};
}

void check_fixed_fields(StrictObject& window, const Json& value, const std::string& where, Problems& problems) {
    for (const auto& [field, fixed] : fixed_window_fields) {
        field_expression(window, field);  // type and presence, like every other setting
        if (!value.is_object() || !value.contains(field.name)) continue;
        const Json& setting = value[std::string(field.name)];
        const bool typed = field.kind == Kind::flag ? setting.is_boolean() : setting.is_string() || setting.is_null();
        if (!typed) continue;  // already reported as the wrong type
        const std::string given = setting.dump();
        if (given != fixed) {
            problems.add(where + "." + std::string(field.name) + ": the shell cannot act on " + given + "; only " +
                         std::string(fixed) + " is supported");
        }
    }
}

void check_size_range(const Json& window, const std::string& where, std::string_view low, std::string_view high,
                      Problems& problems) {
    const auto* min = window.contains(low) ? &window[std::string(low)] : nullptr;
    const auto* max = window.contains(high) ? &window[std::string(high)] : nullptr;
    if (min && max && min->is_number() && max->is_number() && min->get<double>() > max->get<double>()) {
        problems.add(where + ": " + std::string(low) + " is larger than " + std::string(high));
    }
}

std::string window_initializer(const Json& value, const std::string& where, Problems& problems,
                               std::set<std::string>& labels) {
    StrictObject window(value, where, problems);
    std::string initializer = "shell::WindowConfig{\n";
    for (const auto& field : window_fields) {
        initializer += "            ." + std::string(field.name) + " = " + field_expression(window, field) + ",\n";
    }
    initializer += "        }";
    check_fixed_fields(window, value, where, problems);
    window.finish();

    if (!value.is_object()) {
        return initializer;
    }
    const std::string label = value.value("label", std::string());
    if (label.empty()) {
        problems.add(where + ".label: must not be empty");
    } else if (!labels.insert(label).second) {
        problems.add(where + ".label: \"" + label + "\" is defined twice");
    }
    if (value.value("url", std::string()).empty()) {
        problems.add(where + ".url: must not be empty");
    }
    for (const char* dimension : {"width", "height"}) {
        if (value.contains(dimension) && value[dimension].is_number() && value[dimension].get<double>() <= 0) {
            problems.add(where + "." + dimension + ": must be positive");
        }
    }
    check_size_range(value, where, "min_width", "max_width", problems);
    check_size_range(value, where, "min_height", "max_height", problems);
    return initializer;
}

std::string window_list(const std::vector<std::string>& windows) {
    std::string list;
    for (const auto& window : windows) {
        list += "        " + window + ",\n";
    }
    return list;
}

bool has_glob(std::string_view pattern) { return pattern.find_first_of("*?[") != std::string_view::npos; }

CapabilityEntry read_entry(const Json& value, const std::string& where, Problems& problems) {
    CapabilityEntry entry;
    if (value.is_string()) {
        entry.identifier = value.get<std::string>();
    } else {
        StrictObject permission(value, where, problems);
        entry.identifier = permission.text("identifier");
        for (auto [key, target] : {std::pair{"allow", &entry.allow}, std::pair{"deny", &entry.deny}}) {
            if (auto scopes = permission.optional_raw(key)) {
                if (scopes->is_array()) {
                    check_scope_entries(*scopes, where + "." + key, problems);
                    *target = *scopes;
                } else {
                    problems.add(where + "." + key + ": expected a list of scope objects");
                }
            }
        }
        permission.finish();
    }
    if (!is_permission_identifier(entry.identifier)) {
        problems.add(where + ": \"" + entry.identifier + "\" is not a permission identifier (key:name)");
    }
    return entry;
}

Capability read_capability(const Json& value, const std::string& where, const std::set<std::string>& labels,
                           std::set<std::string>& identifiers, Problems& problems) {
    StrictObject object(value, where, problems);
    Capability capability;
    capability.identifier = object.text("identifier");
    object.text("description");
    capability.windows = object.text_list("windows");
    capability.local = object.flag("local");
    const auto permissions = object.array("permissions");
    object.finish();

    if (capability.identifier.empty()) {
        problems.add(where + ".identifier: must not be empty");
    } else if (!identifiers.insert(capability.identifier).second) {
        problems.add(where + ".identifier: \"" + capability.identifier + "\" is defined twice");
    }
    if (capability.windows.empty()) {
        problems.add(where + ".windows: names no window");
    }
    for (const auto& pattern : capability.windows) {
        if (!has_glob(pattern) && !labels.contains(pattern)) {
            problems.add(where + ".windows: no window is labelled \"" + pattern + "\"");
        }
    }
    std::set<std::string> seen;
    for (std::size_t i = 0; i < permissions.size(); ++i) {
        const std::string entry_where = where + ".permissions[" + std::to_string(i) + "]";
        capability.entries.push_back(read_entry(permissions[i], entry_where, problems));
        if (!seen.insert(capability.entries.back().identifier).second) {
            problems.add(entry_where + ": \"" + capability.entries.back().identifier + "\" is granted twice");
        }
    }
    return capability;
}

std::optional<Json> load_json(const fs::path& path, Problems& problems) {
    std::ifstream in(path);
    if (!in) {
        problems.add(path.string() + ": cannot be read");
        return std::nullopt;
    }
    try {
        return Json::parse(in);
    } catch (const Json::parse_error& error) {
        problems.add(path.string() + ": " + error.what());
        return std::nullopt;
    }
}

std::string compile(const fs::path& root, const Json& app, const PermissionCatalog& catalog,
                    const std::vector<std::pair<fs::path, Json>>& capability_files, Problems& problems) {
    CppEmitter emitter;
    StrictObject top(app, "", problems);

    StrictObject product = top.object("product");
    const std::string product_name = product.text("name");
    const std::string version = product.text("version");
    const std::string identifier = product.text("identifier");
    product.finish();
    if (product_name.empty()) {
        problems.add("product.name: must not be empty");
    }
    if (!is_semantic_version(version)) {
        problems.add("product.version: \"" + version + "\" is not a semantic version");
    }
    if (!is_reverse_domain(identifier)) {
        problems.add("product.identifier: \"" + identifier + "\" is not in reverse-domain form");
    }

    std::vector<std::string> windows;
    std::set<std::string> labels;
    const auto window_values = top.array("windows");
    for (std::size_t i = 0; i < window_values.size(); ++i) {
        windows.push_back(window_initializer(window_values[i], "windows[" + std::to_string(i) + "]", problems, labels));
    }
    if (window_values.empty()) {
        problems.add("windows: defines no window");
    }

    StrictObject security = top.object("security");
    const auto csp = security.optional_text("content_security_policy");
    const bool freeze_prototype = security.flag("freeze_prototype");
    StrictObject asset_protocol = security.object("asset_protocol");
    const bool asset_enabled = asset_protocol.flag("enabled");
    const auto asset_scope = asset_protocol.text_list("scope");
    asset_protocol.finish();
    security.finish();

    StrictObject page = top.object("page");
    const std::string dist_folder = page.text("dist_folder");
    const std::string dev_server_url = page.text("dev_server_url");
    page.finish();
    if (dist_folder.empty()) {
        problems.add("page.dist_folder: must not be empty");
    }
    if (!is_http_url(dev_server_url)) {
        problems.add("page.dev_server_url: \"" + dev_server_url + "\" is not an http address");
    }

    StrictObject packaging = top.object("packaging");
    const auto icons = packaging.text_list("icons");
    const auto sidecars = packaging.text_list("sidecars");
    packaging.finish();
    if (icons.empty()) {
        problems.add("packaging.icons: lists no icon");
    }
    for (const auto& icon : icons) {
        std::error_code ignored;
        if (!is_contained_relative_path(icon) || !fs::is_regular_file(root / icon, ignored)) {
            problems.add("packaging.icons: \"" + icon + "\" is not a file of the source tree");
        }
    }
    for (const auto& sidecar : sidecars) {
        if (!is_contained_relative_path(sidecar)) {
            problems.add("packaging.sidecars: \"" + sidecar + "\" is not a relative path inside the tree");
        }
    }

    StrictObject package = top.object("package");
    const std::string authors = package.text("authors");
    const std::string description = package.text("description");
    const std::string package_name = package.text("package_name");
    package.finish();
    if (!is_package_name(package_name)) {
        problems.add("package.package_name: \"" + package_name + "\" is not lower-case words joined by hyphens");
    }
    top.finish();

    std::vector<Capability> capabilities;
    std::set<std::string> capability_ids;
    for (const auto& [path, value] : capability_files) {
        capabilities.push_back(read_capability(value, path.filename().string(), labels, capability_ids, problems));
    }
    const ResolvedTable permissions = resolve_permissions(catalog, capabilities, problems);

    const std::string scope_name = emitter.text_array("asset_scope", asset_scope);
    const std::string icons_name = emitter.text_array("icons", icons);
    const std::string sidecars_name = emitter.text_array("sidecars", sidecars);
    const std::string permissions_initializer = permission_table_initializer(permissions, emitter);

    return "// Generated from manifest/*.json by manifest_compiler. Do not edit.\n"
           "#include \"reelkeeper/manifest.h\"\n\n"
           "#include <optional>\n"
           "#include <string>\n\n"
           "namespace reelkeeper::manifest {\n"
           "namespace {\n\n" +
           emitter.definitions() +
           "constexpr AppManifest manifest{\n"
           "    .product_name = " +
           CppEmitter::text(product_name) +
           ",\n"
           "    .version = " +
           CppEmitter::text(version) +
           ",\n"
           "    .identifier = " +
           CppEmitter::text(identifier) +
           ",\n"
           "    .security = {\n"
           "        .content_security_policy = " +
           CppEmitter::optional_text(csp) +
           ",\n"
           "        .freeze_prototype = " +
           CppEmitter::flag(freeze_prototype) +
           ",\n"
           "        .asset_protocol = {.enabled = " +
           CppEmitter::flag(asset_enabled) + ", .scope = " + scope_name +
           "},\n"
           "    },\n"
           "    .page = {.dist_folder = " +
           CppEmitter::text(dist_folder) + ", .dev_server_url = " + CppEmitter::text(dev_server_url) +
           "},\n"
           "    .packaging = {.icons = " +
           icons_name + ", .sidecars = " + sidecars_name +
           "},\n"
           "    .package = {.authors = " +
           CppEmitter::text(authors) + ", .description = " + CppEmitter::text(description) +
           ", .package_name = " + CppEmitter::text(package_name) +
           "},\n"
           "    .permissions = " +
           permissions_initializer +
           ",\n"
           "};\n\n"
           "}  // namespace\n\n"
           "const AppManifest& app_manifest() {\n"
           "    return manifest;\n"
           "}\n\n"
           "std::vector<shell::WindowConfig> window_configs() {\n"
           "    return {\n" +
           window_list(windows) +
           "    };\n"
           "}\n\n"
           "}  // namespace reelkeeper::manifest\n";
}

// The permission manifests, one per key, in the order of their file names.
PermissionCatalog load_permission_manifests(const fs::path& folder, Problems& problems) {
    PermissionCatalog catalog;
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(folder, error)) {
        if (item.path().extension() == ".json") {
            files.push_back(item.path());
        }
    }
    if (error) {
        problems.add(folder.string() + ": " + error.message());
    }
    std::ranges::sort(files);
    for (const auto& file : files) {
        if (auto manifest = load_json(file, problems)) {
            add_permission_manifest(*manifest, file.filename().string(), catalog, problems);
        }
    }
    return catalog;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        return fail(tool,
                    "usage: manifest_compiler <source-root> <output.cpp> <app.json> <permissions-folder> "
                    "[<capability.json>...]");
    }
    Problems problems;
    const auto app = load_json(argv[3], problems);
    const PermissionCatalog catalog = load_permission_manifests(argv[4], problems);
    std::vector<std::pair<fs::path, Json>> capabilities;
    for (int i = 5; i < argc; ++i) {
        if (auto capability = load_json(argv[i], problems)) {
            capabilities.emplace_back(argv[i], std::move(*capability));
        }
    }
    std::string source;
    if (app) {
        source = compile(argv[1], *app, catalog, capabilities, problems);
    }
    if (!problems.empty()) {
        for (const auto& problem : problems.list()) {
            std::cerr << tool << ": " << problem << '\n';
        }
        return 1;
    }
    if (!write_if_changed(argv[2], source)) {
        return fail(tool, std::string("cannot write ") + argv[2]);
    }
    return 0;
}
