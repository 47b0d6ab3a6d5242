#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "shell/error.h"
#include "shell/resources.h"

namespace shell::plugins {

// A file the page opened and holds by number (in the application's resources): for lines or for
// writes. Closed when the last holder lets go.
class OpenFile final : public Resource {
public:
    explicit OpenFile(std::FILE* file) : file_(file) {}
    ~OpenFile() override { std::fclose(file_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    // The next line without its line end, or nothing at the end of the file.
    std::expected<std::optional<std::string>, Error> next_line();
    std::expected<std::size_t, Error> write(const std::uint8_t* data, std::size_t size);

private:
    std::mutex mutex_;
    std::FILE* file_;
};

}  // namespace shell::plugins
