#pragma once

#include <expected>
#include <string>

namespace reelkeeper {

// Creates a folder with all missing parents; an existing folder is fine. Fails with the system's
// text, e.g. "File exists (os error 17)" when a file stands at a name on the way.
std::expected<void, std::string> create_dir_all(const std::string& dir);

}  // namespace reelkeeper
