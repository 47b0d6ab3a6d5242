/*
 * Line reads and writes on a file opened for the page, both under the object's mutex, so two
 * workers never interleave on the same stream.
 */
#include "open_files.h"

#include <cerrno>

namespace shell::plugins {

std::expected<std::optional<std::string>, Error> OpenFile::next_line() {
    std::lock_guard lock(mutex_);
    std::string line;
    // errno is cleared so a stale value is never reported; EIO stands in when a stream error
    // leaves errno at 0.
    errno = 0;
    int c;
    while ((c = std::getc(file_)) != EOF) {
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    if (std::ferror(file_)) return std::unexpected(system_error(errno != 0 ? errno : EIO));
    // Only an end of file with nothing read counts as no line. A last line without a newline is
    // still returned, and a blank line gives "".
    if (c == EOF && line.empty()) return std::optional<std::string>();
    // A Windows line end is accepted: "a\r\n" gives "a".
    if (line.ends_with('\r')) line.pop_back();
    return std::optional<std::string>(std::move(line));
}

std::expected<std::size_t, Error> OpenFile::write(const std::uint8_t* data, std::size_t size) {
    std::lock_guard lock(mutex_);
    errno = 0;
    const std::size_t written = std::fwrite(data, 1, size, file_);
    // Flushing after every write pushes the data to the file at once; a short write or a failed
    // flush is reported as an error.
    if (written != size || std::fflush(file_) != 0) return std::unexpected(system_error(errno != 0 ? errno : EIO));
    return written;
}

}  // namespace shell::plugins
