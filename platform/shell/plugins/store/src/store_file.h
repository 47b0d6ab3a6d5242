#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/error.h"
#include "shell/invoke.h"
#include "shell/resources.h"

namespace shell::plugins {

// One open store: its file and its entries in insertion order. Main thread only.
class StoreFile final : public Resource {
public:
    StoreFile(std::filesystem::path file, Json defaults, Json entries,
              std::optional<std::filesystem::path> kept_aside = std::nullopt);

    const std::filesystem::path& file() const { return file_; }
    const Json& defaults() const { return defaults_; }
    Json& entries() { return entries_; }
    // Where a damaged file was moved when this store was opened.
    const std::optional<std::filesystem::path>& kept_aside() const { return kept_aside_; }

private:
    std::filesystem::path file_;
    Json defaults_;
    Json entries_;
    std::optional<std::filesystem::path> kept_aside_;
};

// The entries kept in a store file; the defaults when there is no file yet.
std::expected<Json, Error> read_store_entries(const std::filesystem::path& file, const Json& defaults);

struct OpenedEntries {
    Json entries;
    std::optional<std::filesystem::path> kept_aside;
};

// As read_store_entries, but a file that holds no JSON object does not keep the store shut: it is
// moved aside under a name that says so, never deleted, and the store opens with the defaults.
std::expected<OpenedEntries, Error> open_store_entries(const std::filesystem::path& file, const Json& defaults);

// The text a store file holds: its entries as JSON indented by two spaces.
std::string store_file_text(const Json& entries);

}  // namespace shell::plugins
