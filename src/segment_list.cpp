#include "replay_buffer_windows.h"

#include <unistd.h>

namespace reelkeeper {

void delete_file_quietly(const std::string& path) {
    // unlink never removes a folder, and a read-only file goes as long as its folder is writable.
    (void)::unlink(path.c_str());
}

void discard_segment_locked(SegmentList& list, const std::string& path) {
    if (list.held.contains(path)) {
        list.delete_when_released.insert(path);
        return;
    }
    delete_file_quietly(path);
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
        if (list.delete_when_released.erase(path) > 0) delete_file_quietly(path);
    }
}

}  // namespace reelkeeper
