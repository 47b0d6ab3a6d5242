#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace shell::plugins {

// The file a page-given store name stands for. The name is relative to the data folder and may
// not lead out of it.
std::expected<std::filesystem::path, std::string> store_file_path(const std::filesystem::path& folder,
                                                                  std::string_view name);

}  // namespace shell::plugins
