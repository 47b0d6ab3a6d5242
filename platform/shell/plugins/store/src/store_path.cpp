/*
 * Maps a page-given store name to a file in the data folder. It refuses an empty, absolute or
 * climbing name, and one that normalizes to a folder or to "." itself.
 */
#include "store_path.h"

namespace shell::plugins {

std::expected<std::filesystem::path, Error> store_file_path(const std::filesystem::path& folder,
                                                            std::string_view name) {
    const std::filesystem::path relative = std::filesystem::path(name).lexically_normal();
    if (name.empty() || relative.is_absolute() || relative.empty() || *relative.begin() == ".." ||
        !relative.has_filename() || relative == ".")
        return std::unexpected(make_error(ErrorKind::store_path_outside, std::string(name)));
    return folder / relative;
}

}  // namespace shell::plugins
