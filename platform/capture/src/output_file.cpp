/*
 * Creates output files with open flags that refuse an existing name and a symbolic link at the
 * name, then records the resolved path; moves hand over the descriptor and leave -1 behind.
 */
#include "capture/output_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

namespace capture {

std::expected<OutputFile, Error> OutputFile::create(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(io_error(errno));
    char resolved[PATH_MAX];
    // realpath runs after the file exists, since it resolves only existing paths; on failure the
    // new descriptor is closed before the error is returned.
    if (::realpath(path.c_str(), resolved) == nullptr) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(io_error(error));
    }
    return OutputFile(fd, resolved);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        (void)close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

OutputFile::~OutputFile() { (void)close(); }

std::expected<void, Error> OutputFile::close() {
    if (fd_ < 0) return {};
    const int fd = std::exchange(fd_, -1);
    // fd_ is cleared before closing, so a second close does nothing; EINTR counts as success.
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(io_error(errno));
    return {};
}

}  // namespace capture
