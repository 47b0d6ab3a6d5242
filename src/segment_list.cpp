#include "replay_buffer_windows.h"

#include "segment_manifest.h"

#include <cerrno>
#include <unistd.h>

namespace reelkeeper {

void delete_segment_file(const std::string& path) {
    // unlink never removes a folder, and a read-only file goes as long as its folder is writable.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) note_segment_removed(path);
}

void discard_segment_locked(SegmentList& list, const std::string& path) {
    list.lengths.erase(path.substr(path.rfind('/') + 1));
    if (list.held.contains(path)) {
        list.delete_when_released.insert(path);
        return;
    }
    delete_segment_file(path);
}

std::vector<std::string> hold_segments_locked(SegmentList& list) {
    std::vector<std::string> copy(list.paths.begin(), list.paths.end());
    for (const auto& path : copy) ++list.held[path];
    return copy;
}

void release_segments(SegmentList& list, const std::vector<std::string>& held_paths) {
    std::lock_guard lock(list.mutex);
    for (const auto& path : held_paths) {
        auto it = list.held.find(path);
        if (it == list.held.end()) continue;
        if (--it->second > 0) continue;
        list.held.erase(it);
        if (list.delete_when_released.erase(path) > 0) delete_segment_file(path);
    }
}

}  // namespace reelkeeper
