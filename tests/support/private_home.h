#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace reelkeeper::test {

// A home folder of the test's own with the desktop's base folders inside, set in the environment
// before anything asks for them (the folder lookups remember their first answer). The Videos
// folder is named "Filme" in the user-folder list, so a lookup that ignores the list is caught.
class PrivateHome {
public:
    PrivateHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "reelkeeper-home-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        std::filesystem::create_directories(config() / "");
        std::filesystem::create_directories(videos());
        std::ofstream(config() / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n";
        setenv("HOME", root_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config().c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / ".local/share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root_ / ".cache").c_str(), 1);
        setenv("XDG_STATE_HOME", (root_ / ".local/state").c_str(), 1);
    }
    ~PrivateHome() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path config() const { return root_ / ".config"; }
    std::filesystem::path videos() const { return root_ / "Filme"; }
    std::filesystem::path app_local_data(const std::string& identifier) const {
        return root_ / ".local/share" / identifier;
    }

private:
    std::filesystem::path root_;
};

}  // namespace reelkeeper::test

namespace reelkeeper::test {

// One private home per test process.
inline PrivateHome& private_home() {
    static PrivateHome home;
    return home;
}

}  // namespace reelkeeper::test
