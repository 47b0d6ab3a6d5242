/*
 * Checks the page table and script hashes embedded at build time against the page build folder on
 * disk. page_build keys every regular file under REELKEEPER_PAGE_DIST by a leading slash plus its
 * forward-slash relative path, the form the table uses. The table tests require keys and files to
 * correspond one to one and every entry to decode to the file's exact bytes. They also require
 * every absolute src or href in index.html to resolve. The hash tests recompute SHA-256 of the
 * single script with OpenSSL and a separate base64 encoder, then compare it with the one global
 * CSP hash.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>

#include <openssl/sha.h>

#include "reelkeeper/embedded_pages.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The page build as it lies in the build tree, keyed like the table.
std::map<std::string, std::vector<std::uint8_t>> page_build() {
    std::map<std::string, std::vector<std::uint8_t>> files;
    const fs::path dist = REELKEEPER_PAGE_DIST;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (entry.is_regular_file()) {
            // generic_string uses forward slashes on every platform, so assets/index.js becomes
            // the key /assets/index.js.
            files["/" + fs::relative(entry.path(), dist).generic_string()] = read_bytes(entry.path());
        }
    }
    return files;
}

// Written here from RFC 4648 so the check does not share the generator's encoder.
std::string base64(const std::uint8_t* data, std::size_t size) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < size; i += 3) {
        // With one byte left, the last two characters of the group are padding; with two bytes
        // left, only the last one is. A 32-byte digest gives 10 full groups and a final pair, 44
        // characters ending in one =.
        const std::size_t left = size - i;
        const unsigned group = (unsigned{data[i]} << 16) | (left > 1 ? unsigned{data[i + 1]} << 8 : 0u) |
                               (left > 2 ? unsigned{data[i + 2]} : 0u);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += left > 1 ? alphabet[(group >> 6) & 63] : '=';
        out += left > 2 ? alphabet[group & 63] : '=';
    }
    return out;
}

shell::PageFiles embedded() { return {reelkeeper::embedded_page_table(), reelkeeper::embedded_script_hashes()}; }

TEST(EmbeddedPageTable, HoldsEveryFileOfThePageBuildByteForByte) {
    const auto build = page_build();
    ASSERT_FALSE(build.empty());
    const auto pages = embedded();

    std::set<std::string> keys;
    for (const auto& entry : pages.table()) {
        // insert reports false for a key already seen, which catches duplicates.
        EXPECT_TRUE(keys.insert(std::string(entry.key)).second) << "twice: " << entry.key;
        EXPECT_TRUE(build.contains(std::string(entry.key))) << "not in the page build: " << entry.key;
    }
    for (const auto& [key, content] : build) {
        const auto decoded = pages.find_page_file(key);
        ASSERT_TRUE(decoded.has_value()) << key;
        EXPECT_EQ(*decoded, content) << key << " differs from the page build";
    }
    // Every table key is in the build and every build file is found in the table, so equal counts
    // show the two correspond one to one.
    EXPECT_EQ(keys.size(), build.size());
}

TEST(EmbeddedPageTable, EveryFileTheStartPageNamesIsEmbedded) {
    const auto pages = embedded();
    const auto index = pages.find_page_file("/index.html");
    ASSERT_TRUE(index.has_value());
    const std::string html(index->begin(), index->end());

    // Only quoted src or href values that start with a slash are collected; relative and external
    // references are ignored.
    const std::regex reference(R"re((?:src|href)="(/[^"]*)")re");
    std::set<std::string> named;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), reference); it != std::sregex_iterator(); ++it) {
        named.insert((*it)[1]);
    }
    // The script, the style sheet and the page icon.
    EXPECT_EQ(named.size(), 3u) << html;
    for (const auto& path : named) {
        EXPECT_TRUE(pages.find_page_file(path).has_value()) << path;
    }
}

TEST(EmbeddedScriptHashes, OneGlobalScriptHashOfTheDecodedBundle) {
    const auto pages = embedded();
    const auto hashes = reelkeeper::embedded_script_hashes();
    ASSERT_EQ(hashes.global.size(), 1u);
    EXPECT_TRUE(hashes.per_page.empty());
    const auto& hash = hashes.global.front();
    EXPECT_EQ(hash.kind, shell::CspHashKind::script);

    std::string script_key;
    for (const auto& entry : pages.table()) {
        if (entry.key.ends_with(".js")) {
            // A second .js entry fails, since the single global hash is compared with one script.
            EXPECT_TRUE(script_key.empty()) << "a second script: " << entry.key;
            script_key = entry.key;
        }
    }
    ASSERT_TRUE(script_key.starts_with("/assets/index-")) << script_key;
    const auto script = pages.find_page_file(script_key);
    ASSERT_TRUE(script.has_value());
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(script->data(), script->size(), digest);

    // 53 = 8 characters for the opening quote and sha256- prefix, 44 base64 characters for the
    // 32-byte digest, and the closing quote.
    EXPECT_EQ(hash.value.size(), 53u);
    EXPECT_EQ(hash.value, "'sha256-" + base64(digest, sizeof digest) + "'");
}

TEST(EmbeddedScriptHashes, StartPageGetsTheGlobalEntry) {
    // There are no per-page entries, so the start page is expected to receive exactly the global
    // entry.
    const auto hashes = embedded().page_script_hashes("/index.html");
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes.front().value, reelkeeper::embedded_script_hashes().global.front().value);
}

}  // namespace
