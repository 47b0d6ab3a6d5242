#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/error.h"

namespace shell::plugins {

// The file a page-given store name stands for. The name is relative to the data folder and may
// not lead out of it (store_path_outside).
std::expected<std::filesystem::path, Error> store_file_path(const std::filesystem::path& folder, std::string_view name);

}  // namespace shell::plugins
