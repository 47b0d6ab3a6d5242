#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace shell::plugins {

// A file the page opened and holds by number: for lines or for writes. Closed when dropped.
class OpenFile {
public:
    explicit OpenFile(std::FILE* file) : file_(file) {}
    ~OpenFile() { std::fclose(file_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    // The next line without its line end, or nothing at the end of the file.
    std::expected<std::optional<std::string>, std::string> next_line();
    std::expected<std::size_t, std::string> write(const std::uint8_t* data, std::size_t size);

private:
    std::mutex mutex_;
    std::FILE* file_;
};

// The page's open files by number. Any thread.
class OpenFiles {
public:
    std::uint32_t add(std::unique_ptr<OpenFile> file);
    std::shared_ptr<OpenFile> find(std::uint32_t id) const;
    bool close(std::uint32_t id);

private:
    mutable std::mutex mutex_;
    std::uint32_t next_id_ = 1;
    std::map<std::uint32_t, std::shared_ptr<OpenFile>> files_;
};

}  // namespace shell::plugins
