#pragma once

#include <string>

namespace reelkeeper {

// A folder and a file name joined with one separator, none added when the folder already ends
// with one.
inline std::string join_path(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

}  // namespace reelkeeper
