/*
 * Does the file work for the fs commands and returns system errors. Reads, writes and stream opens
 * all go through open_held: it opens the file, asks the kernel for the real path of what was
 * opened, and checks that path against the scope. make_folder, list_folder, exists, remove and
 * rename act on the path they are given directly. Descriptor closes any descriptor a function
 * still owns on an early return; release hands ownership on to a caller or to a stream.
 */
#include "file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace shell::plugins::file_ops {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> failed(int error_number) { return std::unexpected(system_error(error_number)); }
std::unexpected<Error> failed(const std::error_code& error) { return std::unexpected(system_error(error)); }
std::unexpected<Error> forbidden(const Path& path) {
    return std::unexpected(make_error(ErrorKind::forbidden_path, path.string()));
}

// Closes the descriptor on every way out.
class Descriptor {
public:
    // Owns one descriptor; -1 means it owns none.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // The source is left at -1, so only one object ever closes the descriptor.
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The /proc/self/fd link names the file the kernel actually opened; if it cannot be read, the
// caller treats the path as forbidden.
std::optional<Path> real_path_of(int fd) {
    std::error_code error;
    Path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    if (error) return std::nullopt;
    return real;
}

// Opens the file and holds the scope on the file that was opened. One that is written is opened
// in a folder the scope holds, by name and never through a symlink, so nothing outside is created,
// truncated or written before the scope has seen it.
std::expected<Descriptor, Error> open_held(const Path& path, int flags, mode_t mode, const PathScope& scope) {
    // O_CREAT or O_TRUNC changes the file system even with read-only access, so either one takes
    // the writing branch.
    const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
    if (!writes) {
        // A read follows symlinks freely; the check then falls on the real target, so a link
        // leading out of the scope is refused after opening.
        Descriptor file(::open(path.c_str(), flags | O_CLOEXEC));
        if (file.get() < 0) return failed(errno);
        auto real = real_path_of(file.get());
        if (!real || !scope.holds(*real)) return forbidden(path);
        return file;
    }
    // O_PATH opens the folder without reading it; its resolved path plus the file name is checked
    // before anything is created or truncated.
    Descriptor folder(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return failed(errno);
    auto real_folder = real_path_of(folder.get());
    if (!real_folder || !scope.holds(*real_folder / path.filename())) return forbidden(path);
    // O_NOFOLLOW makes a symlink in the last component fail instead of redirecting the write; the
    // mask keeps the set-id and sticky bits out of a new file's mode.
    Descriptor file(::openat(folder.get(), path.filename().c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode & 0777));
    if (file.get() < 0) return failed(errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return failed(errno);
    // An existing file that already had a set-user or set-group bit loses it here, keeping only
    // its permission bits.
    if ((info.st_mode & (S_ISUID | S_ISGID)) != 0 && ::fchmod(file.get(), info.st_mode & 0777) != 0)
        return failed(errno);
    return file;
}

std::expected<Bytes, Error> read_whole(const Path& path, const PathScope& scope) {
    auto opened = open_held(path, O_RDONLY, 0, scope);
    if (!opened) return std::unexpected(std::move(opened.error()));
    Descriptor file(opened->release());
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return failed(errno);
    // A directory opens read-only without error, so it has to be refused here.
    if (S_ISDIR(info.st_mode)) return failed(EISDIR);
    Bytes bytes;
    // The size is a first guess: the file may grow or shrink while it is read.
    bytes.resize(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0) + 1);
    std::size_t filled = 0;
    for (;;) {
        // Full buffer: double it, so a file reported as size 0 grows 1, 2, 4, 8… as it is read.
        if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

// The defaults (write, create, truncate) give O_WRONLY|O_CREAT|O_TRUNC. Truncate is ignored with
// append, and create_new adds O_CREAT|O_EXCL even when not writing, which sends open_held down its
// writing branch.
int open_flags(const WriteOptions& options) {
    int flags = 0;
    const bool writes = options.write || options.append;
    flags |= options.read && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (options.append) flags |= O_APPEND;
    if (options.truncate && writes && !options.append) flags |= O_TRUNC;
    if (options.create_new) flags |= O_CREAT | O_EXCL;
    else if (options.create && writes) flags |= O_CREAT;
    return flags;
}

}  // namespace

// Only the non-recursive branch uses mode, which the process umask still narrows; the recursive
// branch answers EEXIST when the path ends up as something other than a folder.
Answer make_folder(const Path& path, bool recursive, unsigned mode) {
    if (!recursive) {
        if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return failed(errno);
        return nullptr;
    }
    std::error_code error;
    fs::create_directories(path, error);
    if (error) return failed(error);
    if (!fs::is_directory(path, error)) return failed(EEXIST);
    return nullptr;
}

Answer list_folder(const Path& path) {
    std::error_code error;
    fs::directory_iterator entries(path, error);
    if (error) return failed(error);
    Json list = Json::array();
    // The iterator's own error is checked at the start of each turn and once more after the loop,
    // since a failing increment can end it.
    for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(error)) {
        if (error) return failed(error);
        std::error_code kind_error;
        // symlink_status does not follow links; if the kind cannot be read, all three flags come
        // out false.
        const fs::file_type kind = it->symlink_status(kind_error).type();
        list.push_back(Json{{"name", it->path().filename().string()},
                            {"isFile", kind == fs::file_type::regular},
                            {"isDirectory", kind == fs::file_type::directory},
                            {"isSymlink", kind == fs::file_type::symlink}});
    }
    if (error) return failed(error);
    return list;
}

Answer read_bytes(const Path& path, const PathScope& scope) {
    auto bytes = read_whole(path, scope);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return Json::binary(std::move(*bytes));
}

Answer read_text(const Path& path, const PathScope& scope) {
    auto bytes = read_whole(path, scope);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // The bytes become the string as they are, with no check of the encoding.
    return std::string(bytes->begin(), bytes->end());
}

Answer exists(const Path& path) {
    struct stat info {};
    // lstat: a dangling symlink still exists. ENOENT and ENOTDIR answer false; any other failure,
    // such as EACCES, is an error.
    if (::lstat(path.c_str(), &info) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return failed(errno);
}

Answer write_bytes(const Path& path, const Bytes& data, const WriteOptions& options, const PathScope& scope) {
    auto opened = open_held(path, open_flags(options), static_cast<mode_t>(options.mode), scope);
    if (!opened) return std::unexpected(std::move(opened.error()));
    Descriptor file(opened->release());
    std::size_t done = 0;
    // A short write continues from where it stopped, and an interrupted one is retried.
    while (done < data.size()) {
        const ssize_t wrote = ::write(file.get(), data.data() + done, data.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        done += static_cast<std::size_t>(wrote);
    }
    // Released before closing so the destructor does not close it again; the close result is
    // reported because some write errors only show up at close.
    if (::close(file.release()) != 0) return failed(errno);
    return nullptr;
}

Answer remove(const Path& path, bool recursive) {
    struct stat info {};
    // lstat: a symlink to a folder is unlinked itself, and its target is left alone.
    if (::lstat(path.c_str(), &info) != 0) return failed(errno);
    if (!S_ISDIR(info.st_mode)) {
        if (::unlink(path.c_str()) != 0) return failed(errno);
        return nullptr;
    }
    if (!recursive) {
        if (::rmdir(path.c_str()) != 0) return failed(errno);
        return nullptr;
    }
    std::error_code error;
    fs::remove_all(path, error);
    if (error) return failed(error);
    return nullptr;
}

Answer rename(const Path& from, const Path& to) {
    // RENAME_NOREPLACE fails with EEXIST when the target exists; only EINVAL and ENOSYS lead on to
    // the fallback.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return nullptr;
    if (errno != EINVAL && errno != ENOSYS) return failed(errno);
    // A file system without the no-replace rename: a hard link cannot replace either.
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) return failed(errno);
    // A folder is never linked, so it fails with errno still holding the renameat2 error; link
    // itself fails with EEXIST on an existing target.
    if (!S_ISDIR(info.st_mode) && ::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return nullptr;
    }
    return failed(errno);
}

std::expected<std::FILE*, Error> open_stream(const Path& path, const WriteOptions& options, const PathScope& scope) {
    const int flags = open_flags(options);
    auto opened = open_held(path, flags, static_cast<mode_t>(options.mode), scope);
    if (!opened) return std::unexpected(std::move(opened.error()));
    Descriptor file(opened->release());
    // The stream mode follows the open flags: read-only gives "r", write-only gives "w" or "a",
    // and read-write gives "r+" or "a+". fdopen does not truncate, even with "w".
    const char* how = (flags & O_ACCMODE) == O_RDONLY   ? "r"
                      : (flags & O_ACCMODE) == O_WRONLY ? (options.append ? "a" : "w")
                                                        : (options.append ? "a+" : "r+");
    std::FILE* stream = ::fdopen(file.get(), how);
    if (stream == nullptr) return failed(errno);
    // Released only once the stream exists; from then on fclose on the stream closes the
    // descriptor.
    file.release();
    return stream;
}

}  // namespace shell::plugins::file_ops
