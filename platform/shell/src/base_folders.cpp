/*
 * Resolves a base folder kind to a path from GLib's user and XDG folder lookups, placing
 * per-application folders under the identifier. Numbers coming from a page are range-checked into
 * the enum, and a few $NAME variables map to folder kinds. When there is nothing to derive a path
 * from, such as an empty identifier, an executable path without a parent or an unset
 * XDG_RUNTIME_DIR, the result is nullopt.
 */
#include "shell/base_folders.h"

#include <glib.h>

#include <array>
#include <utility>

namespace shell {
namespace {

using std::filesystem::path;

// A null pointer and an empty string are both treated as absent.
std::optional<path> non_empty(const char* folder) {
    if (folder == nullptr || *folder == '\0') return std::nullopt;
    return path(folder);
}

// A user folder of the desktop's own list, or the usual folder in the home folder when the list
// does not name one.
path user_folder(GUserDirectory kind, const char* usual_name) {
    // For example, with no music entry in the desktop list and a home of /home/u, the audio folder
    // is /home/u/Music.
    if (auto named = non_empty(g_get_user_special_dir(kind))) return *named;
    return path(g_get_home_dir()) / usual_name;
}

std::optional<path> app_folder(const char* base, std::string_view identifier) {
    // Without an identifier there is no app folder at all, rather than a fallback to the bare base
    // folder.
    if (identifier.empty()) return std::nullopt;
    return path(base) / identifier;
}

}  // namespace

std::optional<BaseFolder> base_folder_from_number(long long number) {
    // Any number from audio to template_files inclusive is accepted, so the cast names a real kind
    // only while the enum's values in that range are contiguous.
    if (number < static_cast<int>(BaseFolder::audio) || number > static_cast<int>(BaseFolder::template_files))
        return std::nullopt;
    return static_cast<BaseFolder>(number);
}

std::optional<path> base_folder_path(BaseFolder folder, const FolderOwner& owner) {
    switch (folder) {
        case BaseFolder::audio: return user_folder(G_USER_DIRECTORY_MUSIC, "Music");
        case BaseFolder::cache: return path(g_get_user_cache_dir());
        case BaseFolder::config: return path(g_get_user_config_dir());
        // data and local_data share one path, as do app_data and app_local_data below.
        case BaseFolder::data:
        case BaseFolder::local_data: return path(g_get_user_data_dir());
        case BaseFolder::document: return user_folder(G_USER_DIRECTORY_DOCUMENTS, "Documents");
        case BaseFolder::download: return user_folder(G_USER_DIRECTORY_DOWNLOAD, "Downloads");
        case BaseFolder::picture: return user_folder(G_USER_DIRECTORY_PICTURES, "Pictures");
        case BaseFolder::public_share: return user_folder(G_USER_DIRECTORY_PUBLIC_SHARE, "Public");
        case BaseFolder::video: return user_folder(G_USER_DIRECTORY_VIDEOS, "Videos");
        case BaseFolder::resource:
            if (owner.executable.empty() || !owner.executable.has_parent_path()) return std::nullopt;
            // The resource folder is the folder that holds the executable.
            return owner.executable.parent_path();
        case BaseFolder::temp: return path(g_get_tmp_dir());
        case BaseFolder::app_config: return app_folder(g_get_user_config_dir(), owner.identifier);
        case BaseFolder::app_data:
        case BaseFolder::app_local_data: return app_folder(g_get_user_data_dir(), owner.identifier);
        case BaseFolder::app_cache: return app_folder(g_get_user_cache_dir(), owner.identifier);
        case BaseFolder::app_log: {
            // Logs go under the state folder; with identifier my.app this is the state folder,
            // then my.app, then logs.
            auto state = app_folder(g_get_user_state_dir(), owner.identifier);
            if (!state) return std::nullopt;
            return *state / "logs";
        }
        case BaseFolder::desktop: return user_folder(G_USER_DIRECTORY_DESKTOP, "Desktop");
        // Always the home folder's .local/bin, whatever the environment says.
        case BaseFolder::executable: return path(g_get_home_dir()) / ".local" / "bin";
        case BaseFolder::font: return path(g_get_user_data_dir()) / "fonts";
        case BaseFolder::home: return path(g_get_home_dir());
        case BaseFolder::runtime: return non_empty(g_getenv("XDG_RUNTIME_DIR"));
        case BaseFolder::template_files: return user_folder(G_USER_DIRECTORY_TEMPLATES, "Templates");
    }
    // Reached only for a value outside the enumerators, such as one cast from an unchecked number.
    return std::nullopt;
}

std::optional<BaseFolder> path_variable(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, BaseFolder>, 6> variables{{
        {"$APPCONFIG", BaseFolder::app_config},
        {"$APPDATA", BaseFolder::app_data},
        {"$APPLOCALDATA", BaseFolder::app_local_data},
        {"$APPCACHE", BaseFolder::app_cache},
        {"$APPLOG", BaseFolder::app_log},
        {"$VIDEO", BaseFolder::video},
    }};
    // Exact, case-sensitive match against these six names only; any other name gives nullopt.
    for (const auto& [variable, folder] : variables)
        if (variable == name) return folder;
    return std::nullopt;
}

}  // namespace shell
