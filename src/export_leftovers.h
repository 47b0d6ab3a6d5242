#pragma once

// The folders clip exports work in (".MarrowFin-export-XXXXXX" beside the clip), and what a
// killed run left in them.

#include <string>

namespace reelkeeper {

inline constexpr const char* EXPORT_FOLDER_PREFIX = ".MarrowFin-export-";

// Takes the lock that marks an export folder as in use for as long as the answered descriptor
// stays open; -1 when it cannot be had.
int lock_export_folder(const std::string& folder);

// Finishes the export folders in `output_dir` that no running export holds: a clip ffmpeg
// completed moves into `output_dir` under its name (a free variant when that is taken); the list
// file and a clip that nothing writes any more but that never got whole are removed, and then the
// empty folder. Anything else stays, and so does the folder that holds it.
void finish_abandoned_exports(const std::string& output_dir);

}  // namespace reelkeeper
