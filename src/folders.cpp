#include "folders.h"

#include "fs_errors.h"

#include <sys/stat.h>
#include <cerrno>
#include <filesystem>

namespace reelkeeper {

namespace {

// mkdir's own answer counts: the library's create_directories turns an existing file into
// "Not a directory", where the system says "File exists".
int make_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return 0;
    if (::mkdir(dir.c_str(), 0777) == 0) return 0;
    int error = errno;
    if (error == ENOENT) {
        const auto parent = dir.parent_path();
        if (parent == dir) return error;
        if (const int failed = make_dirs(parent); failed != 0) return failed;
        if (::mkdir(dir.c_str(), 0777) == 0) return 0;
        error = errno;
    }
    std::error_code ignored;
    return std::filesystem::is_directory(dir, ignored) ? 0 : error;
}

}  // namespace

std::expected<void, std::string> create_dir_all(const std::string& dir) {
    if (const int error = make_dirs(dir); error != 0) return std::unexpected(fs_error_text(error));
    return {};
}

}  // namespace reelkeeper
