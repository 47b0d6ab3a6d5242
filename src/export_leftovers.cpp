/*
 * Cleans up the export work folders that a killed run left in an output folder.
 * finish_abandoned_exports picks the folders whose names are the export prefix plus at least one
 * more character. finish_folder skips any folder whose flock is held by a running export. In the
 * rest it deletes list files, moves complete clips out with move_to_free_name, deletes unfinished
 * clips that nothing has open, and then tries rmdir. Failures are ignored throughout, so whatever
 * is left stays for a later run.
 */
#include "export_leftovers.h"

#include "mp4_complete.h"
#include "output_files.h"
#include "paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <string_view>
#include <vector>

namespace reelkeeper {
namespace {

// Clip files inside a work folder are named with this prefix, then digits, then ".mp4".
constexpr std::string_view CLIP_PREFIX = "MarrowFin-Replay_";

// At least one digit is required: "concat_12.txt" matches, but neither "concat_.txt" nor
// "concat_1a.txt" does.
bool digits_between(std::string_view name, std::string_view prefix, std::string_view suffix) {
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    const auto digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> entries_of(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, so nothing in it is touched.
    if (DIR* listing = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        ::closedir(listing);
    }
    return names;
}

void finish_clip(const std::string& output_dir, const std::string& path, const std::string& name) {
    // O_NOFOLLOW refuses a symbolic link in place of the clip, and O_NONBLOCK keeps the open from
    // waiting.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return;
    }
    if (mp4_is_complete(fd)) {
        ::close(fd);
        // ffmpeg finished it after its run was killed: the clip the user asked for.
        (void)move_to_free_name(path, output_dir, name.substr(0, name.size() - 4));
        return;
    }
    // An ffmpeg that outlived its run may still be writing it. A write lease is granted only while
    // no one else has the file open.
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        (void)::unlink(path.c_str());
        (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
    }
    ::close(fd);
}

void finish_folder(const std::string& output_dir, const std::string& folder) {
    // A lock that cannot be taken means a running export owns the folder, or the folder cannot be
    // opened; either way it is skipped.
    const int lock = lock_export_folder(folder);
    if (lock < 0) return;
    for (const auto& name : entries_of(folder)) {
        const std::string path = join_path(folder, name);
        // A list file is removed only when plain_file_exists confirms it at this path.
        if (digits_between(name, "concat_", ".txt") && plain_file_exists(path)) (void)::unlink(path.c_str());
        else if (digits_between(name, CLIP_PREFIX, ".mp4")) finish_clip(output_dir, path, name);
    }
    (void)::rmdir(folder.c_str());  // only once it is empty
    ::close(lock);
}

}  // namespace

int lock_export_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    // LOCK_NB fails at once instead of waiting. On success the caller holds the lock until it
    // closes the returned descriptor.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void finish_abandoned_exports(const std::string& output_dir) {
    for (const auto& name : entries_of(output_dir))
        if (name.starts_with(EXPORT_FOLDER_PREFIX) && name.size() > std::string_view(EXPORT_FOLDER_PREFIX).size())
            finish_folder(output_dir, join_path(output_dir, name));
}

}  // namespace reelkeeper
