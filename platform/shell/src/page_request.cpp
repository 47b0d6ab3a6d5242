/*
 * Maps request paths to page-file keys and answers each request with the file or a plain-text 404.
 * It also turns configured page paths into addresses under the local origin.
 */
#include "detail/page_request.h"

namespace shell::detail {

std::string page_key_for(std::string_view path) {
    if (path.empty() || path == "/") return "/index.html";
    if (path.front() != '/') return "/" + std::string(path);
    return std::string(path);
}

PageResponse serve_page(const PageFiles& files, std::string_view path) {
    const std::string key = page_key_for(path);
    auto data = files.find_page_file(key);
    if (!data) {
        const std::string_view text = "Not Found";
        return PageResponse{404, "text/plain", Bytes(text.begin(), text.end())};
    }
    return PageResponse{200, std::string(content_type_for(key)), std::move(*data)};
}

std::string page_address(std::string_view url) {
    // An address with a scheme is loaded as it is. Otherwise the leading slashes are dropped, so
    // "/app/x.html" becomes the origin followed by "app/x.html".
    if (url.find("://") != std::string_view::npos) return std::string(url);
    while (url.starts_with('/')) url.remove_prefix(1);
    return std::string(page_origin) + std::string(url);
}

bool is_local_page(std::string_view address) { return address.starts_with(page_origin); }

}  // namespace shell::detail
