#pragma once

#include <capture/frame.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace reelkeeper {

inline constexpr std::uint64_t SEGMENT_SECONDS = 5;

// "seg_" + the number with at least six digits + ".mp4".
std::string segment_file_name(std::uint64_t number);
// The number of a segment file name ("seg_" + at least six digits + ".mp4"), else nothing.
std::optional<std::uint64_t> segment_number_in(std::string_view file_name);

// Removes one segment file by its full path, never a folder, and drops it from its folder's
// record of what the buffer wrote; a failure leaves the file where it is, still recorded.
void delete_segment_file(const std::string& path);

// A save that has begun. A stop that empties the list meanwhile hands it the segments, held for
// it, instead of deleting them.
struct ExportClaim {
    std::optional<std::vector<std::string>> handed_over;
};

// The finished segments of the replay buffer, shared by the state and the running handler. Its
// contents are reached only through a Locked view, and whoever changes the segment files or their
// folder's record holds one meanwhile.
class SegmentList {
public:
    // The list under its lock, for as long as the view lives.
    class Locked {
    public:
        explicit Locked(SegmentList& list) : list_(list), lock_(list.mutex_) {}
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

        // Full paths, oldest first.
        std::deque<std::string>& paths() { return list_.paths_; }
        // How long each segment runs, from its first frame to the first frame of the next one; by
        // file name, as the kit lists a segment under its folder's resolved path.
        std::map<std::string, capture::Clock::duration>& lengths() { return list_.lengths_; }
        std::set<ExportClaim*>& claims() { return list_.claims_; }
        // Whether a running export has copied the segment at that path.
        bool held(const std::string& path) const { return list_.held_.contains(path); }

        // Deletes a segment that left the list, or, while an export still reads it, once that
        // export has ended.
        void discard(const std::string& path);
        // Every path, oldest first, now held for the caller's export.
        std::vector<std::string> hold_all();
        // Empties the list, deleting each file once no export reads it. A save that has begun gets
        // what the list held, so a stop right after a save keeps that save's footage.
        void discard_all();

    private:
        SegmentList& list_;
        std::lock_guard<std::mutex> lock_;
    };

    Locked lock() { return Locked(*this); }
    // The export has ended: lets go of its copy and deletes what has left the list meanwhile.
    void release(const std::vector<std::string>& held_paths);

private:
    std::mutex mutex_;
    std::deque<std::string> paths_;
    std::map<std::string, capture::Clock::duration> lengths_;
    std::set<ExportClaim*> claims_;
    // Segments that running exports have copied (with the number of exports holding each), and
    // those of them that left the list meanwhile and are deleted once the last export lets go.
    std::map<std::string, std::size_t> held_;
    std::set<std::string> delete_when_released_;
};

}  // namespace reelkeeper
