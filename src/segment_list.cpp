/*
 * Names segment files as "seg_" plus at least six digits plus ".mp4", and keeps the listed
 * segments, their lengths by file name and the hold counts of exports. Discarding a held path only
 * marks it, and the file goes when its last hold is released. discard_all first gives each claim
 * without segments a held copy of the list, so that export keeps its files. A file is struck from
 * the manifest only once it is gone.
 */
#include "segment_list.h"

#include "segment_manifest.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>

namespace reelkeeper {
namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// "seg_000042.mp4" gives 42; "seg_42.mp4" is refused for having fewer than six digits, and digits
// too large for 64 bits fail in from_chars.
std::optional<std::uint64_t> segment_number_in(std::string_view file_name) {
    if (!file_name.starts_with("seg_") || !file_name.ends_with(".mp4")) return std::nullopt;
    const std::string_view digits = file_name.substr(4, file_name.size() - 8);
    if (digits.size() < 6 || !all_digits(digits)) return std::nullopt;
    std::uint64_t number = 0;
    if (std::from_chars(digits.data(), digits.data() + digits.size(), number).ec != std::errc()) return std::nullopt;
    return number;
}

// 7 becomes "seg_000007.mp4"; 1234567 keeps its seven digits, and both read back through
// segment_number_in.
std::string segment_file_name(std::uint64_t number) {
    std::string digits = std::to_string(number);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return "seg_" + digits + ".mp4";
}

void delete_segment_file(const std::string& path) {
    // unlink never removes a folder, and a read-only file goes as long as its folder is writable.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) note_segment_removed(path);
}

// Lengths are keyed by the text after the last '/', or by the whole path when it has none.
void SegmentList::Locked::discard(const std::string& path) {
    list_.lengths_.erase(path.substr(path.rfind('/') + 1));
    if (list_.held_.contains(path)) {
        list_.delete_when_released_.insert(path);
        return;
    }
    delete_segment_file(path);
}

// Each returned path must later go back through release, or its file is never deleted.
std::vector<std::string> SegmentList::Locked::hold_all() {
    std::vector<std::string> copy(list_.paths_.begin(), list_.paths_.end());
    for (const auto& path : copy) ++list_.held_[path];
    return copy;
}

void SegmentList::Locked::discard_all() {
    for (ExportClaim* claim : list_.claims_)
        if (!claim->handed_over) claim->handed_over = hold_all();
    while (!list_.paths_.empty()) {
        std::string path = std::move(list_.paths_.front());
        list_.paths_.pop_front();
        discard(path);
    }
    list_.lengths_.clear();
}

// A path held twice needs two releases; paths never held are skipped.
void SegmentList::release(const std::vector<std::string>& held_paths) {
    std::lock_guard lock(mutex_);
    for (const auto& path : held_paths) {
        auto it = held_.find(path);
        if (it == held_.end()) continue;
        if (--it->second > 0) continue;
        held_.erase(it);
        if (delete_when_released_.erase(path) > 0) delete_segment_file(path);
    }
}

}  // namespace reelkeeper
