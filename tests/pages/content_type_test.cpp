/*
 * Checks shell::content_type_for against paths and expected media types. The extension after the
 * last dot of the last segment picks the type, letter case is ignored, and no extension, an
 * unknown one, a dot only in a folder name or a trailing dot all give application/octet-stream.
 */
#include <gtest/gtest.h>

#include "shell/pages.h"

namespace {

TEST(ContentTypeFor, ByExtensionOfTheLastPathSegment) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-CJq1GNkA.js", "text/javascript"},
        {"/assets/index-D3S6Ceq5.css", "text/css"},
        {"/reel.svg", "image/svg+xml"},
        {"/icons/32x32.png", "image/png"},
        {"/data/settings.json", "application/json"},
        {"/favicon.ico", "image/vnd.microsoft.icon"},
        {"/home/user/Videos/MarrowFin Clips/MarrowFin-Clip_1.mp4", "video/mp4"},
        {"/STYLE.CSS", "text/css"},
        {"/archive.tar.gz", "application/octet-stream"},
        {"/no-extension", "application/octet-stream"},
        {"/folder.d/file", "application/octet-stream"},
        {"/ends-with-dot.", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) {
        EXPECT_EQ(shell::content_type_for(path), type) << path;
    }
}

}  // namespace
