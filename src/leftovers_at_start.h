#pragma once

// What killed clip exports left in the output folder, finished when the program starts rather
// than only at the next save into that folder.

#include <filesystem>
#include <string>

namespace shell {
class AppHandle;
}

namespace reelkeeper {

// The output folder the page works with, as it keeps it in its settings file
// ("settings" → "outputDir"); when the file names none, the page's default beside the Videos
// folder.
std::string kept_output_folder(const std::filesystem::path& settings_file, const std::filesystem::path& videos);

// Starts finishing the leftovers of the kept output folder on a worker thread; returns at once.
void finish_exports_at_start(shell::AppHandle& app);

}  // namespace reelkeeper
