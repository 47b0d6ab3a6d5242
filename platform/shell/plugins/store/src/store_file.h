#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "shell/invoke.h"
#include "shell/resources.h"

namespace shell::plugins {

// One open store: its file and its entries in insertion order. Main thread only.
class StoreFile final : public Resource {
public:
    StoreFile(std::filesystem::path file, Json defaults, Json entries);

    const std::filesystem::path& file() const { return file_; }
    const Json& defaults() const { return defaults_; }
    Json& entries() { return entries_; }

private:
    std::filesystem::path file_;
    Json defaults_;
    Json entries_;
};

// The entries kept in a store file; the defaults when there is no file yet.
std::expected<Json, std::string> read_store_entries(const std::filesystem::path& file, const Json& defaults);

// The text a store file holds: its entries as JSON indented by two spaces.
std::string store_file_text(const Json& entries);

}  // namespace shell::plugins
