#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/invoke.h"
#include "shell/pages.h"

namespace shell::detail {

// The local page origin under which the embedded page files are served.
inline constexpr std::string_view page_scheme = "reelkeeper";
inline constexpr std::string_view page_origin = "reelkeeper://localhost/";

struct PageResponse {
    int status = 404;
    std::string content_type = "text/plain";
    Bytes body;
};

// The page-file key for a request path: "/" and the empty path mean the start page.
std::string page_key_for(std::string_view path);

// The answer to one request of the local page origin by its (decoded) path.
PageResponse serve_page(const PageFiles& files, std::string_view path);

// The address a window loads for its configured page: a page path goes under the local origin.
std::string page_address(std::string_view url);

// Whether an address lies under the local page origin.
bool is_local_page(std::string_view address);

}  // namespace shell::detail
