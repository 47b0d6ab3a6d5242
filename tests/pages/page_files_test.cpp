/*
 * Checks shell::PageFiles, which is built from a table of keys with brotli streams plus script
 * hashes. find_page_file decodes one entry whole or gives nullopt, and page_script_hashes lists a
 * page's own hashes before the global ones. The fixture constructor builds every stream once,
 * including a cut stream, a padded stream, non-brotli bytes and an empty entry. Each test then
 * builds its own PageFiles over that table through files().
 */
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "brotli_test_streams.h"
#include "shell/pages.h"

namespace {

using reelkeeper::test::brotli_stream;
using reelkeeper::test::bytes_of;

class PageFilesTest : public ::testing::Test {
protected:
    PageFilesTest() {
        // A fixed seed keeps the 3 MiB payload the same on every run, so a failing comparison
        // reproduces.
        std::mt19937 random(7);
        big_.resize(3 * 1024 * 1024);
        // Random bytes barely compress, so decoding runs through many output chunks.
        for (auto& byte : big_) {
            byte = static_cast<std::uint8_t>(random());
        }
        big_stream_ = brotli_stream(big_);
        page_stream_ = brotli_stream(bytes_of("<p>page</p>"));
        // Keeps only the first half of the compressed page, so decoding runs out of input before
        // the stream is complete.
        truncated_ = {page_stream_.begin(), page_stream_.begin() + static_cast<long>(page_stream_.size() / 2)};
        trailing_ = page_stream_;
        // One extra byte after a complete stream; the lookup test expects this entry to give
        // nothing rather than the page.
        trailing_.push_back(0x42);
        table_ = {
            shell::PageFile{"/big.bin", big_stream_},     shell::PageFile{"/page.html", page_stream_},
            shell::PageFile{"/garbage.js", garbage_},     shell::PageFile{"/truncated.html", truncated_},
            shell::PageFile{"/trailing.html", trailing_}, shell::PageFile{"/empty.css", {}},
        };
    }

    // Builds a new PageFiles over the fixture's table on each call; hashes default to empty for
    // tests that do not look at them.
    shell::PageFiles files(shell::PageScriptHashes hashes = {}) const { return {table_, std::move(hashes)}; }

    std::vector<std::uint8_t> big_, big_stream_, page_stream_, truncated_, trailing_;
    std::vector<std::uint8_t> garbage_{0xff, 0xff, 0xff, 0xff, 0x13, 0x37};
    std::vector<shell::PageFile> table_;
};

TEST_F(PageFilesTest, DecodesEntriesWholeWhateverTheirSize) {
    const auto pages = files();
    EXPECT_EQ(pages.find_page_file("/page.html"), bytes_of("<p>page</p>"));
    EXPECT_EQ(pages.find_page_file("/big.bin"), big_);
}

TEST_F(PageFilesTest, MissingKeysAndStreamsThatDoNotDecodeGiveNothing) {
    const auto pages = files();
    // Keys match exactly, with no added slash, no case folding and no fallback for the empty key.
    // An entry with no bytes at all gives nothing, the same as a stream that fails to decode.
    for (const std::string_view key : {"/missing.html", "page.html", "/PAGE.HTML", "", "/garbage.js", "/truncated.html",
                                       "/trailing.html", "/empty.css"}) {
        EXPECT_EQ(pages.find_page_file(key), std::nullopt) << key;
    }
}

TEST_F(PageFilesTest, ConcurrentLookupsEachGetTheWholeFile) {
    const auto pages = files();
    std::vector<std::thread> threads;
    std::vector<bool> matched(4, false);
    for (std::size_t i = 0; i < matched.size(); ++i) {
        // Four lookups of the largest entry run at once, so decoding state shared between calls
        // would show up as a mismatch.
        threads.emplace_back([&, i] { matched[i] = pages.find_page_file("/big.bin") == big_; });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(matched, std::vector<bool>(4, true));
}

TEST_F(PageFilesTest, PageScriptHashesArePageOwnThenGlobal) {
    shell::PageScriptHashes hashes;
    hashes.global = {{shell::CspHashKind::script, "'sha256-global'"}};
    hashes.per_page["/page.html"] = {{shell::CspHashKind::style, "'sha256-own'"}};
    const auto pages = files(hashes);

    // The page's own entries come first, then the global ones: 1 own plus 1 global gives 2, with
    // each entry's kind kept.
    const auto own = pages.page_script_hashes("/page.html");
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[0].value, "'sha256-own'");
    EXPECT_EQ(own[0].kind, shell::CspHashKind::style);
    EXPECT_EQ(own[1].value, "'sha256-global'");

    // A key with no per-page entry gets only the global list.
    const auto other = pages.page_script_hashes("/big.bin");
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].value, "'sha256-global'");
}

}  // namespace
