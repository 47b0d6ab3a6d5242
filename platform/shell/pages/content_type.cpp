/*
 * Maps a file path to the MIME type the web view serves it with, going by the last extension of
 * the last path segment and ignoring case. A name with no extension, or with one not in the table,
 * is served as application/octet-stream.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

#include "shell/pages.h"

namespace shell {

namespace {

// What the page and the clip previews serve; anything else is opaque bytes to the web view.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> content_types{{
    {"html", "text/html"},       {"htm", "text/html"},
    {"js", "text/javascript"},   {"mjs", "text/javascript"},
    {"css", "text/css"},         {"json", "application/json"},
    {"map", "application/json"}, {"svg", "image/svg+xml"},
    {"png", "image/png"},        {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},      {"gif", "image/gif"},
    {"webp", "image/webp"},      {"ico", "image/vnd.microsoft.icon"},
    {"txt", "text/plain"},       {"wasm", "application/wasm"},
    {"woff", "font/woff"},       {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},         {"mp4", "video/mp4"},
    {"webm", "video/webm"},      {"mp3", "audio/mpeg"},
}};

}  // namespace

std::string_view content_type_for(std::string_view path) {
    // Without a slash, find_last_of answers npos, and npos + 1 wraps to 0, so the whole path
    // becomes the name.
    const std::string_view name = path.substr(path.find_last_of('/') + 1);
    const auto dot = name.find_last_of('.');
    // A name with no dot, such as "README", or one ending in a dot, such as "file.", has no
    // extension to look up.
    if (dot == std::string_view::npos || dot + 1 == name.size()) {
        return "application/octet-stream";
    }
    // Lower-casing lets "Logo.PNG" find "png" and give image/png; for "a.tar.gz" only "gz" is
    // looked up.
    std::string extension(name.substr(dot + 1));
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto found =
        std::ranges::find(content_types, extension, &std::pair<std::string_view, std::string_view>::first);
    return found == content_types.end() ? "application/octet-stream" : found->second;
}

}  // namespace shell
