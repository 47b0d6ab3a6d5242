#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace shell {

// The well-known folders of the desktop, numbered as the page asks for them.
enum class BaseFolder : int {
    audio = 1,
    cache,
    config,
    data,
    local_data,
    document,
    download,
    picture,
    public_share,
    video,
    resource,
    temp,
    app_config,
    app_data,
    app_local_data,
    app_cache,
    app_log,
    desktop,
    executable,
    font,
    home,
    runtime,
    template_files,
};

std::optional<BaseFolder> base_folder_from_number(long long number);

// What a base folder resolves against: the application identifier names the application's own
// folders, the executable's folder holds its resources.
struct FolderOwner {
    std::string_view identifier;
    std::filesystem::path executable;
};

// The folder on this desktop (XDG base and user folders), or nothing when it has none.
std::optional<std::filesystem::path> base_folder_path(BaseFolder folder, const FolderOwner& owner);

// The folder behind a path variable of a scope entry ("$VIDEO", "$APPDATA", ...), or nothing for a
// name that is no path variable.
std::optional<BaseFolder> path_variable(std::string_view name);

// Where the web view keeps its own data; denied to the page like any folder of its scope.
inline constexpr const char* web_view_data_folder = "EBWebView";

}  // namespace shell
