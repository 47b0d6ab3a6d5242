#include "shell/sidecar.h"

namespace shell::sidecar {

std::expected<std::filesystem::path, Error> resolve(const std::filesystem::path& executable, std::string_view name) {
    std::filesystem::path folder = executable.parent_path();
    if (folder.empty()) return std::unexpected(make_error(ErrorKind::no_parent_folder));
    // A program run from a build's "deps" folder finds its sidecars one level up.
    if (folder.filename() == "deps") folder = folder.parent_path();
    return folder / std::filesystem::path(std::string(name));
}

}  // namespace shell::sidecar
