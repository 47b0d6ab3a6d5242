#pragma once

#include <expected>
#include <string>
#include <vector>

namespace reelkeeper {

// What ffmpeg is told before every path, so that no path is taken for an address.
inline constexpr const char* FILE_PROTOCOL = "file:";

// One "file 'file:<path>'" line per segment, each single quote written as '\''.
std::vector<std::string> concat_lines(const std::vector<std::string>& segment_paths);
// The lines joined by line feeds (none after the last), written anew to `list_path`.
std::expected<void, std::string> write_concat_list(const std::string& list_path,
                                                   const std::vector<std::string>& segment_paths);

}  // namespace reelkeeper
