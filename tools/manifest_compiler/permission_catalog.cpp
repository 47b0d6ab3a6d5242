/*
 * Builds the catalog of permission manifests, keyed by each manifest's "key".
 * add_permission_manifest reads one JSON manifest through StrictObject, giving it the shared
 * problems list and a location prefix. It checks command names, member names and scope entries as
 * it goes, so every fault is added to the list rather than stopping the read. Set names and
 * permission names share one namespace that is checked for duplicates and for "default". A
 * manifest whose key is already in the catalog is reported and left out, so whichever one the
 * caller adds first is kept.
 */
#include "permission_catalog.h"

#include <algorithm>
#include <regex>

#include "manifest_checks.h"

namespace reelkeeper::tools {
namespace {

bool is_command_name(const std::string& name) {
    static const std::regex pattern(R"([a-z][a-z0-9_]*)");
    return std::regex_match(name, pattern);
}

bool is_member_name(const std::string& name) {
    static const std::regex pattern(R"([a-z][a-z0-9-]*)");
    return std::regex_match(name, pattern);
}

// The variables a file-system entry may start with; the shell resolves them per user.
bool is_path_entry(const std::string& path) {
    static const std::regex pattern(R"(\$(APPCONFIG|APPDATA|APPLOCALDATA|APPCACHE|APPLOG|VIDEO)(/[^*?]+)*(/\*\*)?)");
    return std::regex_match(path, pattern);
}

bool is_url_entry(const std::string& url) {
    static const std::regex pattern(R"([a-z][a-z0-9+.-]*:[^\s@]*)");
    return std::regex_match(url, pattern);
}

std::vector<std::string> command_list(StrictObject& object, std::string_view key, Problems& problems) {
    // An absent key means no commands; text_list is called only when the key is present.
    if (!object.optional_raw(key)) return {};
    auto commands = object.text_list(key);
    for (const auto& command : commands)
        if (!is_command_name(command)) problems.add(object.where(key) + ": \"" + command + "\" is not a command name");
    return commands;
}

Json scope_list(StrictObject& object, std::string_view key, Problems& problems) {
    auto entries = object.optional_raw(key);
    // An absent or malformed list yields an empty JSON array, so the Permission scope fields
    // always hold an array.
    if (!entries) return Json::array();
    if (!entries->is_array()) {
        problems.add(object.where(key) + ": expected a list of scope objects");
        return Json::array();
    }
    check_scope_entries(*entries, object.where(key), problems);
    return *entries;
}

std::vector<std::string> member_list(StrictObject& object, std::string_view key, Problems& problems) {
    auto members = object.text_list(key);
    for (const auto& member : members) {
        // A bare member must look like a name, such as "allow-read", while one with a colon must
        // be a full identifier, such as "fs:allow-read".
        const bool valid =
            member.find(':') == std::string::npos ? is_member_name(member) : is_permission_identifier(member);
        if (!valid) problems.add(object.where(key) + ": \"" + member + "\" names no permission");
    }
    return members;
}

}  // namespace

// path is checked first when an entry holds both path and url. An object with neither key is not
// checked here.
void check_scope_entries(const Json& entries, const std::string& where, Problems& problems) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Json& entry = entries[i];
        const std::string at = where + "[" + std::to_string(i) + "]";
        if (!entry.is_object()) {
            problems.add(at + ": expected a scope object");
        } else if (auto path = entry.find("path"); path != entry.end()) {
            if (!path->is_string() || !is_path_entry(path->get<std::string>()))
                problems.add(at + ": \"path\" must start with a path variable and may end in /**");
        } else if (auto url = entry.find("url"); url != entry.end()) {
            if (!url->is_string() || !is_url_entry(url->get<std::string>()))
                problems.add(at + ": \"url\" is not an address pattern");
        }
    }
}

std::string plugin_of_key(const std::string& key) {
    constexpr std::string_view core = "core:";
    // "core:window" gives "window"; "fs" is returned as it is.
    return key.starts_with(core) ? key.substr(core.size()) : key;
}

void add_permission_manifest(const Json& value, const std::string& where, PermissionCatalog& catalog,
                             Problems& problems) {
    StrictObject top(value, where, problems);
    PermissionManifest manifest;
    manifest.key = top.text("key");
    top.text("description");
    manifest.default_members = member_list(top, "default", problems);

    std::vector<std::string> names;
    // "sets" is optional. Set names go into names together with the permission names, so a set and
    // a permission cannot share a name.
    if (top.optional_raw("sets")) {
        const auto sets = top.array("sets");
        for (std::size_t i = 0; i < sets.size(); ++i) {
            StrictObject set(sets[i], where + ".sets[" + std::to_string(i) + "]", problems);
            const std::string name = set.text("identifier");
            manifest.sets[name] = member_list(set, "members", problems);
            set.finish();
            names.push_back(name);
        }
    }
    const auto permissions = top.array("permissions");
    for (std::size_t i = 0; i < permissions.size(); ++i) {
        StrictObject entry(permissions[i], where + ".permissions[" + std::to_string(i) + "]", problems);
        const std::string name = entry.text("identifier");
        Permission permission;
        permission.allow_commands = command_list(entry, "allow_commands", problems);
        permission.deny_commands = command_list(entry, "deny_commands", problems);
        permission.allow_scope = scope_list(entry, "allow_scope", problems);
        permission.deny_scope = scope_list(entry, "deny_scope", problems);
        if (entry.optional_raw("platforms")) permission.platforms = entry.text_list("platforms");
        entry.finish();
        // A repeated name overwrites the earlier map entry, but both copies were pushed to names,
        // so the repeat is still reported below.
        manifest.permissions[name] = std::move(permission);
        names.push_back(name);
    }
    top.finish();

    // The key is checked by appending ":default" and reusing the identifier pattern: "fs" and
    // "core:window" pass, and "Fs" fails.
    if (!is_permission_identifier(manifest.key + ":default") || manifest.key.empty())
        problems.add(where + ".key: \"" + manifest.key + "\" is not a permission key");
    // Sorting puts repeats next to each other. Each search resumes one past the last hit, so three
    // copies of a name give two reports. binary_search below also needs this order.
    std::ranges::sort(names);
    for (auto twice = std::ranges::adjacent_find(names); twice != names.end();
         twice = std::adjacent_find(twice + 1, names.end()))
        problems.add(where + ": \"" + *twice + "\" is defined twice");
    if (std::ranges::binary_search(names, std::string("default")))
        problems.add(where + ": \"default\" names the default set and cannot be defined");
    // Returning here keeps the first manifest for this key, while the problems already found in
    // this file stay reported.
    if (catalog.contains(manifest.key)) {
        problems.add(where + ".key: \"" + manifest.key + "\" has another manifest already");
        return;
    }
    catalog.emplace(manifest.key, std::move(manifest));
}

}  // namespace reelkeeper::tools
