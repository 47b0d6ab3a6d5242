#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell::gtk {

// The head of one HTTP/1.x request to the asset server, as far as the server reads it.
struct AssetRequest {
    std::string method;
    std::string target;  // as sent: still percent-encoded, query included
    bool keep_alive = true;
    bool has_body = false;
    bool chunked = false;
    std::optional<std::uint64_t> content_length;
    std::optional<std::string> range;
};

// "GET /x HTTP/1.1" → method and target; nothing for anything else.
std::optional<AssetRequest> parse_request_line(std::string_view line);

// The header lines that follow the request line, up to the empty line. Nothing when a line is
// malformed.
bool read_header_lines(std::string_view lines, AssetRequest& request);

// The target's path without its query, decoded exactly once. Nothing for a malformed escape or an
// encoded NUL.
std::optional<std::string> decoded_path(std::string_view target);

// Whether a decoded path names a ".." segment.
bool climbs_up(std::string_view path);

}  // namespace shell::gtk
