#pragma once

// The segment files this program wrote into a segment folder, recorded in a hidden file there.
// The folder may be one the user also keeps files in, and a kill skips every clean-up, so a
// start removes what this file names, never a file by the shape of its name.

#include <set>
#include <string>

namespace reelkeeper {

inline constexpr const char* SEGMENT_MANIFEST_NAME = ".MarrowFin-segments";

// The file names the folder's record holds; empty when there is none.
std::set<std::string> recorded_segments(const std::string& segment_dir);
// Rewrites the folder's record to hold exactly `names`; an empty set removes the record.
void record_segments(const std::string& segment_dir, const std::set<std::string>& names);

// Adds or removes one segment file, given by its full path, in the record of its folder.
void note_segment_written(const std::string& segment_path);
void note_segment_removed(const std::string& segment_path);

}  // namespace reelkeeper
