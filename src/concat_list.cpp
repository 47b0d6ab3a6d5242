/*
 * Builds the list file that ffmpeg's concat demuxer reads, one quoted line per segment path, and
 * writes it with POSIX calls. concat_lines does the quoting, and write_concat_list joins the lines
 * and writes them out, turning each system failure into fs_error_text.
 */
#include "concat_list.h"

#include "fs_errors.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace reelkeeper {

std::vector<std::string> concat_lines(const std::vector<std::string>& segment_paths) {
    std::vector<std::string> lines;
    lines.reserve(segment_paths.size());
    for (const auto& path : segment_paths) {
        // For example "/tmp/a'b.ts" becomes file 'file:/tmp/a'\''b.ts'.
        std::string line = "file '" + std::string(FILE_PROTOCOL);
        for (const char c : path) {
            // Close the quoted string, add an escaped quote, open it again.
            if (c == '\'') {
                line += "'\\''";
            } else {
                line += c;
            }
        }
        line += '\'';
        lines.push_back(std::move(line));
    }
    return lines;
}

std::expected<void, std::string> write_concat_list(const std::string& list_path,
                                                   const std::vector<std::string>& segment_paths) {
    std::string text;
    for (const auto& line : concat_lines(segment_paths)) {
        // Line feeds go only between lines. An empty segment list therefore writes an empty file.
        if (!text.empty()) text += '\n';
        text += line;
    }
    // O_TRUNC replaces any earlier list at this path; the mode 0666 is further reduced by the
    // process umask.
    const int fd = ::open(list_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(fs_error_text(errno));
    std::size_t written = 0;
    // write may take only part of the buffer, so the loop continues from the offset reached and
    // retries when a signal interrupts it.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved first because close could overwrite it.
            const int error = errno;
            ::close(fd);
            return std::unexpected(fs_error_text(error));
        }
        written += static_cast<std::size_t>(n);
    }
    // A failing close is reported as a failure of the whole write.
    if (::close(fd) != 0) return std::unexpected(fs_error_text(errno));
    return {};
}

}  // namespace reelkeeper
