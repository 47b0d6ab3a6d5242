/*
 * Finds the per-application folder where stores are kept and checks that a page-given store name
 * stays inside it. The folder is an absolute XDG_DATA_HOME when set, otherwise the home folder's
 * .local/share, with the identifier appended.
 */
#include "app_data_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace shell::plugins {
namespace {

// Tries a non-empty HOME first, then the password entry of the real user ID, and falls back to the
// root folder when neither gives a path.
std::filesystem::path home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
    return "/";
}

}  // namespace

std::filesystem::path app_data_folder(std::string_view identifier) {
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
    const char* data_home = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base = data_home != nullptr && *data_home == '/' ? std::filesystem::path(data_home)
                                                                           : home_folder() / ".local" / "share";
    return base / identifier;
}

std::expected<std::filesystem::path, std::string> store_file_path(const std::filesystem::path& folder,
                                                                  std::string_view name) {
    const std::filesystem::path relative = std::filesystem::path(name).lexically_normal();
    const std::string refused = "store path must lie inside the app data folder: " + std::string(name);
    // The checks run on the normalized name: "a/../../b" becomes "../b", whose first part is "..",
    // so it is refused; "a/./b.json" becomes "a/b.json" and is accepted.
    if (name.empty() || relative.is_absolute() || relative.empty() || *relative.begin() == ".." ||
        !relative.has_filename() || relative == ".")
        return std::unexpected(refused);
    return folder / relative;
}

}  // namespace shell::plugins
