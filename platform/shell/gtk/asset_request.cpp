/*
 * Reads the head of an HTTP/1.x request and checks the path it asks for. parse_request_line yields
 * the method, the raw target and the keep-alive default set by the version. read_header_lines then
 * fills the Range, Connection and body fields from the lines that follow. decoded_path and
 * climbs_up are meant to run in that order, so an encoded ".." is caught once it has been decoded.
 */
#include "asset_request.h"

#include <strings.h>

#include <charconv>

namespace shell::gtk {
namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Each comma-separated element is trimmed and compared ignoring case, so "Keep-Alive, Upgrade"
// mentions "keep-alive".
bool mentions(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        const auto comma = list.find(',');
        if (same_name(trimmed(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<AssetRequest> parse_request_line(std::string_view line) {
    const auto first = line.find(' ');
    // With no first space, searching from npos yields npos, so the check below refuses the line.
    const auto second = line.find(' ', first == std::string_view::npos ? first : first + 1);
    if (first == 0 || first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
    const std::string_view version = line.substr(second + 1);
    // The version is everything after the second space, so a third space or any trailing text
    // fails this test.
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::nullopt;
    AssetRequest request;
    request.method = std::string(line.substr(0, first));
    request.target = std::string(line.substr(first + 1, second - first - 1));
    request.keep_alive = version == "HTTP/1.1";
    if (request.target.empty() || request.target.front() != '/') return std::nullopt;
    return request;
}

bool read_header_lines(std::string_view lines, AssetRequest& request) {
    while (!lines.empty()) {
        const auto end = lines.find("\r\n");
        const std::string_view line = lines.substr(0, end);
        lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 2);
        // The empty line ends the head, and nothing after it is read. A last line without CRLF is
        // taken whole.
        if (line.empty()) break;
        const auto colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) return false;
        const std::string_view name = line.substr(0, colon);
        // Whitespace before the colon makes the line malformed instead of being trimmed.
        if (name.find_first_of(" \t") != std::string_view::npos) return false;
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (same_name(name, "Range")) {
            // When Range appears more than once, the last value wins.
            request.range = std::string(value);
        } else if (same_name(name, "Connection")) {
            if (mentions(value, "close")) request.keep_alive = false;
            // This is tested after close, so a value that names both keeps the connection open.
            if (mentions(value, "keep-alive")) request.keep_alive = true;
        } else if (same_name(name, "Transfer-Encoding")) {
            // Any Transfer-Encoding value at all counts as a chunked body.
            request.has_body = true;
            request.chunked = true;
        } else if (same_name(name, "Content-Length")) {
            std::uint64_t length = 0;
            const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), length);
            // Two lengths that differ could make two readers see two requests.
            if (error != std::errc() || stop != value.data() + value.size() || value.empty() ||
                (request.content_length && *request.content_length != length))
                return false;
            request.content_length = length;
            request.has_body = request.has_body || length != 0;
        }
    }
    return true;
}

std::optional<std::string> decoded_path(std::string_view target) {
    // The query is cut off before decoding, so an encoded '?' (%3F) stays part of the path.
    target = target.substr(0, target.find('?'));
    std::string path;
    path.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] != '%') {
            path += target[i];
            continue;
        }
        // Both hex digits must be present. In "a%4", i is 1 and i + 2 is 3, which equals the size,
        // so the target is refused.
        if (i + 2 >= target.size()) return std::nullopt;
        const int high = hex_value(target[i + 1]);
        const int low = hex_value(target[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
        // Output is never decoded a second time: "%252E" gives "%2E". "%2F" gives a real '/',
        // which climbs_up treats as a separator.
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return path;
}

bool climbs_up(std::string_view path) {
    std::size_t start = 0;
    // Using <= lets the empty segment after a trailing slash be visited. "a/.." and ".." match,
    // while "a/..b" does not.
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto segment = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        if (segment == "..") return true;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return false;
}

}  // namespace shell::gtk
