#pragma once

#include <filesystem>
#include <mutex>
#include <utility>

#include "shell/path_scope.h"

namespace shell::plugins::dialog {

// The folders the user picked in the folder dialog, kept in a file of the program's own data folder
// so that they are still in the file-system scope after a restart. Only the dialog writes the file;
// the page's own file access is denied it, or a page could widen its scope at the next start.
class PickedFolders {
public:
    explicit PickedFolders(std::filesystem::path file) : file_(std::move(file)) {}

    // Every folder kept so far joins the scope.
    void restore_into(AddedFolders& scope) const;
    // The folder joins the scope and is kept; when the file cannot be written it stays for this
    // run only.
    void remember(const std::filesystem::path& folder, AddedFolders& scope);

    static constexpr const char* file_name = "picked-folders.json";

private:
    std::filesystem::path file_;
    std::mutex mutex_;
};

}  // namespace shell::plugins::dialog
