/*
 * Keeps the folders picked in the folder dialog in a JSON file, so they can be put back into the
 * file-system scope at the next start. read_folders tolerates a missing or malformed file by
 * reading it as an empty list. write_folders replaces the file through a temporary file and a
 * rename. remember adds to the scope first, then rereads, extends and rewrites the file while
 * holding the object's mutex. restore_into only reads the file, without the mutex.
 */
#include "picked_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace shell::plugins::dialog {
namespace {

namespace fs = std::filesystem;

// The kept folders: {"folders": [...]}; anything else in the file counts as nothing kept.
std::vector<fs::path> read_folders(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    // Parsing without exceptions turns bad JSON into a discarded value, which is not an object, so
    // nothing is kept.
    const Json kept = Json::parse(in, nullptr, false);
    std::vector<fs::path> folders;
    if (!kept.is_object() || !kept.contains("folders") || !kept["folders"].is_array()) return folders;
    // Relative paths and non-string entries are dropped, so only absolute folders can return to
    // the scope.
    for (const Json& folder : kept["folders"])
        if (folder.is_string() && fs::path(folder.get<std::string>()).is_absolute())
            folders.emplace_back(folder.get<std::string>());
    return folders;
}

// A short write continues from where it stopped; any negative return from write fails the whole
// text.
bool write_all(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A new file beside the old one, then renamed over it: a crash leaves the old list or the new one.
void write_folders(const fs::path& file, const std::vector<fs::path>& folders) {
    std::error_code error;
    // The error is ignored: if the folder cannot be made, mkostemp below fails and nothing is
    // written.
    fs::create_directories(file.parent_path(), error);
    Json kept = {{"folders", Json::array()}};
    for (const auto& folder : folders) kept["folders"].push_back(folder.string());
    // The temporary name is hidden beside the target, in the same folder, so the rename stays
    // within one file system; mkostemp replaces the XXXXXX.
    std::string temporary = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return;
    // fsync before the rename, so the new name never points at contents not yet on disk.
    const bool written = write_all(fd, kept.dump(2)) && ::fsync(fd) == 0;
    ::close(fd);
    // On any failure the temporary file is removed and the old list stays as it was.
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) ::unlink(temporary.c_str());
}

}  // namespace

void PickedFolders::restore_into(AddedFolders& scope) const {
    for (auto& folder : read_folders(file_)) scope.add(std::move(folder));
}

void PickedFolders::remember(const fs::path& folder, AddedFolders& scope) {
    // The scope learns the folder before the file is touched, so it is usable this run even if
    // saving fails.
    scope.add(folder);
    // The lock spans read and write, so two remembers on this object cannot each miss the other's
    // folder.
    std::lock_guard lock(mutex_);
    auto folders = read_folders(file_);
    // A folder already kept is not written again.
    if (std::ranges::find(folders, folder) != folders.end()) return;
    folders.push_back(folder);
    write_folders(file_, folders);
}

}  // namespace shell::plugins::dialog
