// A save killed before its clip left the hidden export folder: the next start of the real program
// moves the whole clip into the output folder the page keeps, without a save being asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "program_session.h"

namespace reelkeeper::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// An MP4 ffmpeg finished: its movie header follows the media data.
const std::string whole_mp4 = "\0\0\0\x10"s + "ftypisom\0\0\0\0"s + "\0\0\0\x0c"s + "mdat1234" + "\0\0\0\x08"s + "moov";
constexpr const char* CLIP = "MarrowFin-Replay_1765937700.mp4";

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct StartCase {
    const char* name;
    std::optional<std::string> settings;  // the settings file's text; "$HOME" stands for the home folder
    fs::path output;                      // relative to the home folder
};

void PrintTo(const StartCase& start, std::ostream* out) { *out << start.name; }

class LeftoversAtStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(LeftoversAtStart, TheWholeClipOfAKilledSaveIsInTheOutputFolderUnderItsNameAndUnknownFilesStay) {
    ProgramSession session;
    const fs::path output = session.home() / GetParam().output;
    if (auto settings = GetParam().settings) {
        for (auto at = settings->find("$HOME"); at != std::string::npos; at = settings->find("$HOME"))
            settings->replace(at, 5, session.home().string());
        write_file(session.home() / ".local/share/com.marrowfin.reelkeeper/settings.json", *settings);
    }
    write_file(output / ".MarrowFin-export-a1B2c3" / "concat_41.txt", "file 'file:/x'\n");
    write_file(output / ".MarrowFin-export-a1B2c3" / CLIP, whole_mp4);
    write_file(output / ".MarrowFin-export-z9Y8x7" / "notes.txt", "mine");

    session.start_program();
    const fs::path clip = output / CLIP;
    ASSERT_TRUE(eventually(30000, [&] { return fs::exists(clip) && !fs::exists(output / ".MarrowFin-export-a1B2c3"); }))
        << "the killed save's clip did not reach " << output;
    EXPECT_EQ(file_text(clip), whole_mp4);
    EXPECT_EQ(file_text(output / ".MarrowFin-export-z9Y8x7" / "notes.txt"), "mine");
    EXPECT_TRUE(session.program().running());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, LeftoversAtStart,
    ::testing::Values(
        StartCase{"KeptInTheSettings", R"({"settings":{"outputDir":"$HOME/Elsewhere/Clips","bufferSeconds":30}})",
                  "Elsewhere/Clips"},
        StartCase{"DefaultWithoutASettingsFile", std::nullopt, "Videos/MarrowFin Clips"},
        StartCase{"DefaultWhenTheSettingsNameNone", R"({"settings":{"outputDir":null}})", "Videos/MarrowFin Clips"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace reelkeeper::test
