#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "shell/base_folders.h"
#include "shell/error.h"
#include "shell/invoke.h"

namespace shell {

// Folders that join a scope while the program runs: the folders the user picked in the folder
// dialog, in this run or, restored by the dialog at start, in an earlier one. Any thread.
class AddedFolders {
public:
    void add(std::filesystem::path folder);
    std::vector<std::filesystem::path> list() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> folders_;
};

// The additions of the file-system scope, for the life of the process.
AddedFolders& added_fs_folders();

// Which paths a plugin may touch. An entry is {"path": "<pattern>"}: a pattern names one path,
// "<folder>/**" names the folder and everything below it, "**" names every path; a pattern may
// begin with a path variable ("$VIDEO/**"). A deny entry wins over every allow entry.
class PathScope {
public:
    PathScope(const Json& allow, const Json& deny, const FolderOwner& owner,
              std::vector<std::filesystem::path> added_folders = {});

    // The scope of a granted plugin call: its grant's entries and the additions of its kind.
    static PathScope of_call(const Invoke& call, const AddedFolders& added);

    // The path, made absolute and normalised, when the scope allows it. Refused are a relative
    // path, a path outside every allowed folder (".." that climbs out of one included) and a path
    // whose existing part leads through a symlink out of the scope, as a forbidden_path error with
    // the path as given.
    std::expected<std::filesystem::path, Error> check(std::string_view path) const;

    // As check, for a path that is to be renamed or removed: also refused when a denied folder
    // lies inside it, since moving it would carry that folder out from under the rule.
    std::expected<std::filesystem::path, Error> check_movable(std::string_view path) const;

    // Whether the scope holds a path the system resolved itself (the real path of an opened
    // file), with no symlink left in it.
    bool holds(const std::filesystem::path& real) const;

    // A denied folder is also known by what it is: a moved or linked folder stays denied under
    // every name it gets.
    struct FolderId {
        dev_t device;
        ino_t inode;
        bool operator==(const FolderId&) const = default;
    };

private:
    struct Pattern {
        std::filesystem::path base;  // normalised; empty for "**"
        bool below = false;          // the base and everything below it
    };
    struct Patterns {
        std::vector<Pattern> as_written;
        std::vector<Pattern> resolved;  // with the bases' own symlinks resolved
    };

    static Patterns patterns_of(const Json& entries, const FolderOwner& owner);
    static void add_pattern(Patterns& patterns, Pattern pattern);
    static bool matches(const std::vector<Pattern>& patterns, const std::filesystem::path& path);
    // Whether the path or one of the folders it lies in is a denied folder by identity.
    bool inside_denied_folder(const std::filesystem::path& real) const;
    bool contains_denied_folder(const std::filesystem::path& written, const std::filesystem::path& real) const;

    Patterns allow_;
    Patterns deny_;
    std::vector<FolderId> denied_folders_;
};

}  // namespace shell
