/*
 * Checks how segment paths become ffmpeg concat-list lines and files, how the result of an ffmpeg
 * run is judged and described, and how a saved clip is turned into JSON. Only the temp-folder
 * tests share state: each gets a folder named after the process id, made in SetUp and removed in
 * TearDown.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "clip_export.h"
#include "concat_list.h"
#include "ffmpeg_concat.h"
#include "replay_buffer_windows.h"

namespace reelkeeper {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes, so the checks see line feeds exactly as written, with no
// text-mode translation.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ConcatLines, QuotesEachPathAndEscapesOnlySingleQuotes) {
    // Each path gets a file: prefix inside single quotes. A quote in a path closes the quoting,
    // adds an escaped quote and reopens it, as in 'it'\''s'. Spaces, backslashes and non-ASCII
    // letters pass through unchanged.
    EXPECT_EQ(concat_lines({"/v/it's/_buffer/seg_000007.mp4", "/v/My Clips/_buffer/seg_000008.mp4",
                            "/v/Grüße ß/_buffer/seg_000009.mp4", "/v/a\\b/seg_000010.mp4"}),
              (std::vector<std::string>{
                  "file 'file:/v/it'\\''s/_buffer/seg_000007.mp4'", "file 'file:/v/My Clips/_buffer/seg_000008.mp4'",
                  "file 'file:/v/Grüße ß/_buffer/seg_000009.mp4'", "file 'file:/v/a\\b/seg_000010.mp4'"}));
    // ä and ß stay two UTF-8 bytes each.
    EXPECT_EQ(concat_lines({"/ä/ß"})[0], "file 'file:/\xC3\xA4/\xC3\x9F'");
}

class ConcatList : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("concat_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(ConcatList, WritesLinesJoinedByLineFeedsAndReplacesAnOlderFile) {
    const fs::path list = dir_ / "concat_1700000000.txt";
    ASSERT_TRUE(write_concat_list(list.string(), {"/s/seg_000001.mp4", "/s/seg_000002.mp4", "/s/seg_000003.mp4"}));
    // Lines are joined by single line feeds, with none after the last.
    EXPECT_EQ(read_bytes(list),
              "file 'file:/s/seg_000001.mp4'\nfile 'file:/s/seg_000002.mp4'\nfile 'file:/s/seg_000003.mp4'");

    // A second write to the same path leaves only the new list, not the old one with the new
    // appended.
    ASSERT_TRUE(write_concat_list(list.string(), {"/s/seg_000004.mp4"}));
    EXPECT_EQ(read_bytes(list), "file 'file:/s/seg_000004.mp4'");
}

TEST_F(ConcatList, FailsWithTheFileSystemText) {
    auto written = write_concat_list((dir_ / "missing" / "concat_1.txt").string(), {"/s/seg_000001.mp4"});
    ASSERT_FALSE(written);
    // The error is the system's text for the missing parent folder, followed by the errno in
    // parentheses.
    EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
}

TEST(FfmpegRunResult, SuccessNeedsExitCodeZeroAndErrorTextIsLossyUtf8) {
    // Only an exit code of exactly zero counts; a run that ended by a signal, with no code and
    // signal 9, fails.
    EXPECT_TRUE((FfmpegRun{0, std::nullopt, {}, {}}).success());
    EXPECT_FALSE((FfmpegRun{1, std::nullopt, {}, {}}).success());
    EXPECT_FALSE((FfmpegRun{std::nullopt, 9, {}, {}}).success());

    FfmpegRun run;
    const std::string valid = "Grüße\r\n\n";
    run.errors.assign(valid.begin(), valid.end());
    // Byte by byte: 0xFF starts no sequence and becomes one replacement character, and 0x41 is A.
    // 0xC3 meets a line feed instead of a continuation byte, so it is replaced and the line feed
    // kept. 0xE2 0x82 is cut short by the end and becomes a single replacement.
    for (int byte : {0xFF, 0x41, 0xC3, 0x0A, 0xE2, 0x82}) run.errors.push_back(static_cast<std::uint8_t>(byte));
    EXPECT_EQ(run.error_text(), valid +
                                    "\xEF\xBF\xBD"
                                    "A"
                                    "\xEF\xBF\xBD"
                                    "\n"
                                    "\xEF\xBF\xBD");
}

TEST(FfmpegRunResult, AFailureSaysHowFfmpegEnded) {
    EXPECT_EQ((FfmpegRun{std::nullopt, 15, {}, {}}).failure_text(),
              "ffmpeg wurde durch Signal 15 (Terminated) beendet");
    EXPECT_EQ((FfmpegRun{std::nullopt, std::nullopt, {}, {}}).failure_text(), "ffmpeg endete ohne Exit-Code");
    FfmpegRun run{1, std::nullopt, {}, {}};
    // The reported line is the last one that is not blank, with its carriage return dropped: the
    // empty and lone-space lines after it are skipped, and the earlier concat line is not used.
    const std::string errors = "[concat @ 0x1] Impossible to open 'x'\n\nfile:/l.txt: No such file\r\n\n \n";
    run.errors.assign(errors.begin(), errors.end());
    EXPECT_EQ(run.failure_text(), "ffmpeg endete mit Code 1: file:/l.txt: No such file");
}

// The dump is compact and holds output_path alone.
TEST(ClipSavedJson, HasTheOneKeyWithoutWhitespace) {
    EXPECT_EQ(to_json(ClipSaved{"/v/My Clips/MarrowFin-Replay_1700000000.mp4"}).dump(),
              R"({"output_path":"/v/My Clips/MarrowFin-Replay_1700000000.mp4"})");
}

}  // namespace
}  // namespace reelkeeper
