#include "output_files.h"

#include "fs_errors.h"
#include "paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace reelkeeper {
namespace {

// One attempt at putting `from` at `to` while `to` is free: 0, EEXIST when it is taken, or the
// failure's errno.
int move_if_free(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the no-replace rename: a new hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) == 0) {
        (void)::unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return errno;
    // Neither (FAT and the like): the best left is to look first.
    if (name_taken(to)) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

bool encoder_found_name_taken(const capture::Error& start_error) {
    return start_error.kind == capture::ErrorKind::handler_creation &&
           start_error.root().kind == capture::ErrorKind::name_taken;
}

bool name_taken(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

std::string numbered_file_name(const std::string& stem, std::uint32_t attempt) {
    if (attempt <= 1) return stem + ".mp4";
    return stem + "-" + std::to_string(attempt) + ".mp4";
}

std::string refuse_folder(const std::string& dir, const char* empty_text, const char* relative_text) {
    if (dir.empty()) return empty_text;
    // A relative folder would depend on where the program was started, and ffmpeg would read a
    // text like "http://host/x" as an address.
    if (dir.front() != '/') return std::string(relative_text) + dir;
    return {};
}

std::expected<std::string, std::string> make_private_folder(const std::string& parent) {
    std::string pattern = join_path(parent, ".MarrowFin-export-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(fs_error_text(errno));
    return pattern;
}

void remove_private_folder(const std::string& folder) {
    if (DIR* listing = ::opendir(folder.c_str())) {
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(listing);
        for (const auto& name : names) (void)::unlink(join_path(folder, name).c_str());
    }
    (void)::rmdir(folder.c_str());
}

std::expected<std::string, std::string> move_to_free_name(const std::string& from, const std::string& dir,
                                                          const std::string& stem) {
    for (std::uint32_t attempt = 1;; ++attempt) {
        std::string to = join_path(dir, numbered_file_name(stem, attempt));
        const int failed = move_if_free(from, to);
        if (failed == 0) return to;
        if (failed != EEXIST || attempt == MAX_NAME_ATTEMPTS) return std::unexpected(fs_error_text(failed));
    }
}

bool plain_file_exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace reelkeeper
