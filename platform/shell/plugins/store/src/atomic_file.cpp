/*
 * Reads a whole file, or replaces one atomically, with POSIX calls that retry on EINTR.
 * Descriptors belong to a small owner that closes them on every return path. A replace writes a
 * hidden temporary file beside the target, syncs it, closes it and renames it over the target,
 * then syncs the folder. Every failure after the temporary exists removes it again.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "shell/error.h"

namespace shell::plugins {
namespace {

// Owns one descriptor. After close() it holds -1, so the destructor does not close it a second
// time.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, so that a failed close is seen.
    int close() { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

// The default argument reads errno at the call, so call it before anything else can change errno.
std::unexpected<Error> failed(int error_number = errno) { return std::unexpected(system_error(error_number)); }

// Loops because write may take only part of the content; each short write drops the written prefix
// and goes on.
bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::expected<std::optional<std::string>, Error> read_whole_file(const std::filesystem::path& file) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // A missing file is not an error: the caller gets an empty optional and can use its
        // defaults.
        if (errno == ENOENT) return std::nullopt;
        return failed();
    }
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return failed();
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

std::expected<void, Error> replace_file_atomically(const std::filesystem::path& file, std::string_view content) {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) return failed(made.value());

    // The temporary is the target's name with a leading dot and six characters that mkostemp fills
    // in, such as ".settings.json.ABC123". It sits in the same folder, so the rename stays on one
    // filesystem.
    std::string temp = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return failed();
    auto discard = [&](int error_number) {
        ::unlink(temp.c_str());
        return failed(error_number);
    };
    if (!write_all(fd.get(), content) || ::fsync(fd.get()) != 0) return discard(errno);
    // A failed close can report a write error that write and fsync did not, so it is checked
    // before the rename.
    if (fd.close() != 0) return discard(errno);
    if (::rename(temp.c_str(), file.c_str()) != 0) return discard(errno);

    // The rename itself reaches the disk only with the folder's entry.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened or synced does not fail the call, since the rename has
    // already happened.
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

}  // namespace shell::plugins
