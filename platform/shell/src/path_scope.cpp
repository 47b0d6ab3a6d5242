/*
 * Decides whether the page may reach a file path under a permission's allow and deny patterns.
 * Patterns are built per call from the permission's scopes plus folders added at run time, and
 * each is kept both as written and with its symlinks resolved. check tests a path in both its
 * written and its followed form. Denied folders are also pinned by device and inode, so moving
 * them does not lift the rule. check_movable also refuses a path that holds a denied folder, and
 * holds judges a path that is already physical.
 */
#include "shell/path_scope.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "shell/app.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

// Normalised, without a trailing separator, so that "/a/b/" and "/a/b" are one path.
fs::path normal_form(const fs::path& path) {
    // For example "/a/./b/" becomes "/a/b", while "/" stays "/".
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
    return normal;
}

// The path with the symlinks of its existing part resolved, or nothing when that fails.
std::optional<fs::path> physical_form(const fs::path& path) {
    std::error_code error;
    // weakly_canonical resolves the existing leading part and appends the rest lexically, so a
    // file not yet created still gets a physical form.
    fs::path resolved = fs::weakly_canonical(path, error);
    if (error) return std::nullopt;
    return normal_form(resolved);
}

// The pattern's text with its leading path variable replaced by its folder.
std::optional<fs::path> expand(std::string_view text, const FolderOwner& owner) {
    // Text without a leading '$' is used verbatim. "$X" alone names the folder and "$X/sub"
    // appends below it. An unknown variable, or a folder this desktop lacks, gives nothing, and
    // patterns_of then drops the entry.
    if (!text.starts_with('$')) return fs::path(text);
    const auto slash = text.find('/');
    auto variable = path_variable(text.substr(0, slash));
    if (!variable) return std::nullopt;
    auto folder = base_folder_path(*variable, owner);
    if (!folder) return std::nullopt;
    if (slash == std::string_view::npos) return folder;
    return *folder / fs::path(text.substr(slash + 1));
}

std::optional<PathScope::FolderId> folder_id(const fs::path& path, bool follow) {
    struct stat info {};
    // follow picks stat or lstat. With lstat, a symlink to a folder does not count as a folder. A
    // missing path or a non-folder gives nothing.
    if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return PathScope::FolderId{info.st_dev, info.st_ino};
}

// A denied folder as it was when first seen, for the life of the process: a later rename of it or
// of a folder above it does not take it out of the rule.
std::optional<PathScope::FolderId> remembered_folder(const fs::path& base) {
    static std::mutex mutex;
    // The cache is shared by every PathScope, hence the mutex. A failed lookup is not stored, so a
    // denied folder created later is pinned by a later scope.
    static std::map<fs::path, PathScope::FolderId> seen;
    std::lock_guard lock(mutex);
    if (auto it = seen.find(base); it != seen.end()) return it->second;
    auto id = folder_id(base, true);
    if (id) seen.emplace(base, *id);
    return id;
}

Error forbidden_path(std::string_view path) { return make_error(ErrorKind::forbidden_path, std::string(path)); }

}  // namespace

void AddedFolders::add(fs::path folder) {
    std::lock_guard lock(mutex_);
    folders_.push_back(std::move(folder));
}

std::vector<fs::path> AddedFolders::list() const {
    std::lock_guard lock(mutex_);
    return folders_;
}

AddedFolders& added_fs_folders() {
    static AddedFolders folders;
    return folders;
}

PathScope::PathScope(const Json& allow, const Json& deny, const FolderOwner& owner, std::vector<fs::path> added_folders)
    : allow_(patterns_of(allow, owner)), deny_(patterns_of(deny, owner)) {
    // Only absolute added folders count, and each one grants its whole tree.
    for (auto& folder : added_folders)
        if (folder.is_absolute()) add_pattern(allow_, Pattern{normal_form(folder), true});
    for (const Pattern& pattern : deny_.resolved)
        if (pattern.below && !pattern.base.empty())
            if (auto id = remembered_folder(pattern.base)) denied_folders_.push_back(*id);
}

PathScope PathScope::of_call(const Invoke& call, const AddedFolders& added) {
    const AppHandle& app = call.webview.app();
    const std::string& identifier = app.context().config.identifier;
    const fs::path executable = app.executable_path().value_or(fs::path());
    const FolderOwner owner{identifier, executable};
    // A call without a permission gets empty pattern lists, so every path is refused.
    if (!call.permission) return PathScope(Json::array(), Json::array(), owner);
    return PathScope(call.permission->allow_scopes, call.permission->deny_scopes, owner, added.list());
}

PathScope::Patterns PathScope::patterns_of(const Json& entries, const FolderOwner& owner) {
    Patterns patterns;
    if (!entries.is_array()) return patterns;
    for (const Json& entry : entries) {
        if (!entry.is_object()) continue;
        auto text = entry.find("path");
        if (text == entry.end() || !text->is_string()) continue;
        std::string_view pattern = text->get_ref<const std::string&>();
        // A bare "**" becomes an empty base, which matches every path.
        if (pattern == "**") {
            add_pattern(patterns, Pattern{fs::path(), true});
            continue;
        }
        const bool below = pattern.ends_with("/**");
        if (below) pattern.remove_suffix(3);
        auto base = expand(pattern, owner);
        // An entry whose folder this desktop does not have names nothing.
        if (!base || !base->is_absolute()) continue;
        add_pattern(patterns, Pattern{normal_form(*base), below});
    }
    return patterns;
}

void PathScope::add_pattern(Patterns& patterns, Pattern pattern) {
    Pattern resolved = pattern;
    // When resolving fails, the written base is used as the resolved one too.
    if (!pattern.base.empty()) resolved.base = physical_form(pattern.base).value_or(pattern.base);
    patterns.as_written.push_back(std::move(pattern));
    patterns.resolved.push_back(std::move(resolved));
}

bool PathScope::matches(const std::vector<Pattern>& patterns, const fs::path& path) {
    return std::ranges::any_of(patterns, [&](const Pattern& pattern) {
        if (pattern.base.empty()) return true;
        if (!pattern.below) return path == pattern.base;
        // Whole components, so "/a/bc" is not below "/a/b".
        auto [in_base, in_path] = std::mismatch(pattern.base.begin(), pattern.base.end(), path.begin(), path.end());
        return in_base == pattern.base.end();
    });
}

std::expected<fs::path, Error> PathScope::check(std::string_view text) const {
    const fs::path given(text);
    // Empty and relative texts are refused before any file system lookup.
    if (text.empty() || !given.is_absolute()) return std::unexpected(forbidden_path(text));
    // The path as written and the path the system will follow must both be allowed, so neither
    // ".." nor a symlink can lead out.
    fs::path written = normal_form(given);
    const auto followed = physical_form(given);
    if (!followed) return std::unexpected(forbidden_path(text));
    auto denied = [&](const fs::path& path) {
        return matches(deny_.as_written, path) || matches(deny_.resolved, path);
    };
    auto allowed = [&](const fs::path& path) {
        return matches(allow_.as_written, path) || matches(allow_.resolved, path);
    };
    if (denied(written) || denied(*followed) || !allowed(written) || !allowed(*followed) ||
        inside_denied_folder(*followed))
        return std::unexpected(forbidden_path(text));
    // The answer is the written normal form, not the followed one.
    return written;
}

std::expected<fs::path, Error> PathScope::check_movable(std::string_view text) const {
    auto written = check(text);
    if (!written) return written;
    const auto followed = physical_form(*written);
    // Moving or deleting a folder that holds a denied folder would carry it out of the rule, so
    // such a path is refused.
    if (!followed || contains_denied_folder(*written, *followed)) return std::unexpected(forbidden_path(text));
    return written;
}

bool PathScope::holds(const fs::path& real) const {
    const fs::path path = normal_form(real);
    if (!path.is_absolute()) return false;
    const bool allowed = matches(allow_.as_written, path) || matches(allow_.resolved, path);
    const bool denied = matches(deny_.as_written, path) || matches(deny_.resolved, path);
    return allowed && !denied && !inside_denied_folder(path);
}

bool PathScope::inside_denied_folder(const fs::path& real) const {
    if (denied_folders_.empty()) return false;
    for (fs::path folder = real;; folder = folder.parent_path()) {
        if (auto id = folder_id(folder, false); id && std::ranges::find(denied_folders_, *id) != denied_folders_.end())
            return true;
        // Walks upward one component at a time, checking each level's own identity with lstat
        // until it reaches the root. "/a/b/c" is checked as c, b, a and "/".
        if (folder == folder.root_path() || !folder.has_relative_path()) return false;
    }
}

bool PathScope::contains_denied_folder(const fs::path& written, const fs::path& real) const {
    // True when the folder equals or lies above a deny base, meaning the denied folder is inside
    // it.
    auto holds_base = [](const fs::path& folder, const std::vector<Pattern>& patterns) {
        return std::ranges::any_of(patterns, [&](const Pattern& pattern) {
            if (pattern.base.empty()) return false;
            auto [in_folder, in_base] =
                std::mismatch(folder.begin(), folder.end(), pattern.base.begin(), pattern.base.end());
            return in_folder == folder.end();
        });
    };
    if (holds_base(written, deny_.as_written) || holds_base(written, deny_.resolved) ||
        holds_base(real, deny_.as_written) || holds_base(real, deny_.resolved))
        return true;
    // A path that is not a real folder, such as a file or a symlink, cannot hold a denied folder.
    if (denied_folders_.empty() || !folder_id(real, false)) return false;
    // The denied folder may have been moved below this one under another name.
    std::error_code error;
    for (fs::recursive_directory_iterator it(real, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        // Symlinked folders are skipped so the walk stays inside this tree, and unreadable
        // branches are skipped through the iterator option.
        if (!it->is_directory(error) || it->is_symlink(error)) continue;
        if (auto id = folder_id(it->path(), false);
            id && std::ranges::find(denied_folders_, *id) != denied_folders_.end())
            return true;
    }
    // An error that ends the walk counts as finding a denied folder, so a search that did not
    // finish refuses the move.
    return static_cast<bool>(error);
}

}  // namespace shell
