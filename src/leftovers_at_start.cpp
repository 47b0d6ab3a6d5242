/*
 * At startup, finds the folder that clips are saved to and finishes the export folders a killed
 * run left there. The folder is the outputDir stored in the settings file, or a default folder
 * under the user's videos folder. The cleanup is posted to the async runtime, so startup does not
 * wait for it.
 */
#include "leftovers_at_start.h"

#include <fstream>
#include <optional>

#include <shell/app.h>
#include <shell/base_folders.h>
#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include "export_leftovers.h"
#include "paths.h"

namespace reelkeeper {
namespace {

constexpr const char* SETTINGS_FILE = "settings.json";
constexpr const char* SETTINGS_KEY = "settings";
constexpr const char* DEFAULT_CLIPS_FOLDER = "MarrowFin Clips";

std::optional<std::string> stored_output_folder(const std::filesystem::path& settings_file) {
    std::ifstream in(settings_file);
    if (!in) return std::nullopt;
    // Parsing runs with exceptions off, so malformed JSON gives a value that is no object and
    // therefore nothing. The file must hold {"settings": {"outputDir": "<text>"}}.
    const auto file = nlohmann::json::parse(in, nullptr, false);
    if (!file.is_object()) return std::nullopt;
    const auto settings = file.find(SETTINGS_KEY);
    if (settings == file.end() || !settings->is_object()) return std::nullopt;
    const auto folder = settings->find("outputDir");
    if (folder == settings->end() || !folder->is_string()) return std::nullopt;
    return folder->get<std::string>();
}

}  // namespace

std::string kept_output_folder(const std::filesystem::path& settings_file, const std::filesystem::path& videos) {
    // A stored string wins even when empty; an empty folder then fails the absolute-path check and
    // nothing is cleaned.
    if (auto stored = stored_output_folder(settings_file)) return *stored;
    return join_path(videos.string(), DEFAULT_CLIPS_FOLDER);
}

void finish_exports_at_start(shell::AppHandle& app) {
    const shell::FolderOwner owner{app.context().config.identifier, {}};
    const auto data = shell::base_folder_path(shell::BaseFolder::app_data, owner);
    const auto videos = shell::base_folder_path(shell::BaseFolder::video, owner);
    // If either base folder cannot be found, no cleanup runs.
    if (!data || !videos) return;
    // Both paths are captured by value, so the posted work depends on nothing from this call.
    asio::post(app.runtime().executor(), [settings = *data / SETTINGS_FILE, videos = *videos] {
        const std::string folder = kept_output_folder(settings, videos);
        // A relative folder would resolve against wherever the program happened to start.
        if (!folder.starts_with('/')) return;
        finish_abandoned_exports(folder);
    });
}

}  // namespace reelkeeper
