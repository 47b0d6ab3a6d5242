#pragma once

#include "capture/error.h"

#include <expected>
#include <string>

namespace capture {

// A file an encoder writes: created anew by the kit, never replacing a file and never following
// a symbolic link planted at its name. Owns its descriptor.
class OutputFile {
public:
    // Fails with io_error: name_taken for a name taken, else io.
    static std::expected<OutputFile, Error> create(const std::string& path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    int fd() const noexcept { return fd_; }
    // The full path, symbolic links of the folders resolved.
    const std::string& path() const noexcept { return path_; }
    // Closes the descriptor; an io error when the close reports a failed write.
    std::expected<void, Error> close();

private:
    OutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
};

}  // namespace capture
