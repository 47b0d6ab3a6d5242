#include "store_file.h"

#include <utility>

#include "atomic_file.h"

namespace shell::plugins {

StoreFile::StoreFile(std::filesystem::path file, Json defaults, Json entries)
    : file_(std::move(file)), defaults_(std::move(defaults)), entries_(std::move(entries)) {}

std::expected<Json, std::string> read_store_entries(const std::filesystem::path& file, const Json& defaults) {
    auto content = read_whole_file(file);
    if (!content) return std::unexpected(content.error());
    if (!*content) return defaults;
    Json entries = Json::parse(**content, nullptr, false);
    if (entries.is_discarded()) return std::unexpected("store file " + file.string() + " is not valid JSON");
    if (!entries.is_object()) return std::unexpected("store file " + file.string() + " does not hold a JSON object");
    return entries;
}

std::string store_file_text(const Json& entries) { return entries.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace shell::plugins
