#pragma once

#include <expected>
#include <string>

namespace capture {

// A file an encoder writes: created anew by the kit, never replacing a file and never following
// a symbolic link planted at its name. Owns its descriptor.
class OutputFile {
public:
    // Fails with "I/O error: {}" and the system's text, e.g. "File exists (os error 17)".
    static std::expected<OutputFile, std::string> create(const std::string& path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    int fd() const noexcept { return fd_; }
    // The full path, symbolic links of the folders resolved.
    const std::string& path() const noexcept { return path_; }
    // Closes the descriptor; "I/O error: {}" when the close reports a failed write.
    std::expected<void, std::string> close();

private:
    OutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
};

// "I/O error: " + the system's message + " (os error N)".
std::string io_error(int error_number);

}  // namespace capture
