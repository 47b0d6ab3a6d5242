/*
 * Keeps a record of the segment files the buffer wrote, stored as newline-separated names in a
 * hidden file inside each segment folder. recorded_segments reads and filters the record, and
 * record_segments replaces it whole. note_segment_written and note_segment_removed each read the
 * record, change one name and write it back. Nothing here locks, so callers must serialise changes
 * to one folder's record, which the segment list's lock provides.
 */
#include "segment_manifest.h"

#include "paths.h"
#include "segment_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

namespace reelkeeper {
namespace {

// Splits at the last slash; a bare name gets folder ".", and a file directly under the root keeps
// "/" as its folder, e.g. "/seg_000001.mp4" gives {"/", "seg_000001.mp4"}.
std::pair<std::string, std::string> split_path(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

// Loops because write may take fewer bytes than asked; EINTR retries, while any other error or a
// zero-byte write reports failure.
bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

std::set<std::string> recorded_segments(const std::string& segment_dir) {
    std::set<std::string> names;
    const std::string path = join_path(segment_dir, SEGMENT_MANIFEST_NAME);
    // O_NOFOLLOW refuses a symlink under the record's name and the fstat check reads only a
    // regular file; any failure yields the same empty set as no record.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return names;
    struct stat info {};
    std::string text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        char buffer[4096];
        ssize_t got = 0;
        // Reads to end of file and retries on EINTR; a read error stops with what arrived so far.
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
            if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // Only names of the shape the buffer writes count: the record never reaches beyond the folder.
    std::size_t start = 0;
    // A last line without a newline still counts, and empty or foreign lines fail the name check.
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string name = text.substr(start, end - start);
        if (segment_number_in(name)) names.insert(std::move(name));
        start = end + 1;
    }
    return names;
}

void record_segments(const std::string& segment_dir, const std::set<std::string>& names) {
    const std::string path = join_path(segment_dir, SEGMENT_MANIFEST_NAME);
    // An empty set deletes the record rather than leaving an empty file; a failed unlink is
    // ignored.
    if (names.empty()) {
        (void)::unlink(path.c_str());
        return;
    }
    std::string text;
    for (const auto& name : names) text += name + "\n";
    // Written beside and renamed over, so a kill leaves the old record or the new one, never half.
    const std::string fresh = path + ".new";
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const bool written = write_all(fd, text);
    // close is checked because a write error may first surface there; any failing step removes the
    // temporary file and keeps the previous record.
    if (::close(fd) != 0 || !written || ::rename(fresh.c_str(), path.c_str()) != 0) (void)::unlink(fresh.c_str());
}

void note_segment_written(const std::string& segment_path) {
    const auto [dir, name] = split_path(segment_path);
    auto names = recorded_segments(dir);
    // Rewrites only when the name was new, so noting an already recorded segment costs one read.
    if (names.insert(name).second) record_segments(dir, names);
}

void note_segment_removed(const std::string& segment_path) {
    const auto [dir, name] = split_path(segment_path);
    auto names = recorded_segments(dir);
    if (names.erase(name) > 0) record_segments(dir, names);
}

}  // namespace reelkeeper
