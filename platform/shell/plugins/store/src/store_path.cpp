#include "store_path.h"

namespace shell::plugins {

std::expected<std::filesystem::path, std::string> store_file_path(const std::filesystem::path& folder,
                                                                  std::string_view name) {
    const std::filesystem::path relative = std::filesystem::path(name).lexically_normal();
    const std::string refused = "store path must lie inside the app data folder: " + std::string(name);
    if (name.empty() || relative.is_absolute() || relative.empty() || *relative.begin() == ".." ||
        !relative.has_filename() || relative == ".")
        return std::unexpected(refused);
    return folder / relative;
}

}  // namespace shell::plugins
