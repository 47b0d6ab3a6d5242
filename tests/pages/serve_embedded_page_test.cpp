// The embedded table as the shell's local page origin serves it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "detail/page_request.h"
#include "reelkeeper/embedded_pages.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> dist_file(const std::string& relative) {
    std::ifstream in(fs::path(REELKEEPER_PAGE_DIST) / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string style_sheet_key() {
    for (const auto& entry : reelkeeper::embedded_page_table()) {
        if (entry.key.ends_with(".css")) {
            return std::string(entry.key);
        }
    }
    return {};
}

TEST(ServeEmbeddedPage, EmptyPathIsTheStartPage) {
    const shell::PageFiles pages(reelkeeper::embedded_page_table(), reelkeeper::embedded_script_hashes());
    const auto response = shell::detail::serve_page(pages, "");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, "text/html");
    EXPECT_EQ(response.body, dist_file("index.html"));
}

TEST(ServeEmbeddedPage, StyleSheetComesAsCss) {
    const shell::PageFiles pages(reelkeeper::embedded_page_table(), reelkeeper::embedded_script_hashes());
    const std::string key = style_sheet_key();
    ASSERT_FALSE(key.empty());
    // The response carries a status, a content type and the body, and no header of its own:
    // with no policy in the manifest nothing adds one.
    const auto response = shell::detail::serve_page(pages, key);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, "text/css");
    EXPECT_EQ(response.body, dist_file(key.substr(1)));
}

}  // namespace
