#include "request_config.h"

#include <algorithm>
#include <string_view>

namespace shell::plugins {
namespace {

// RFC 9110 token characters: what a method or a header name may be made of.
bool is_token(std::string_view text) {
    constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::ranges::all_of(text, [&](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               extra.find(c) != std::string_view::npos;
    });
}

// A value may not end the header line early or start another one.
bool is_header_value(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

}  // namespace

std::expected<FetchArgs, std::string> parse_fetch_args(const PluginArgs& args) {
    FetchArgs fetch;
    auto url = args.text("url");
    if (!url) return std::unexpected(url.error());
    fetch.address = *url;

    auto method = args.optional("method");
    if (!method) return std::unexpected(method.error());
    fetch.request.method = "GET";
    if (*method != nullptr) {
        if (!(*method)->is_string() || !is_token((*method)->get_ref<const std::string&>()))
            return std::unexpected(args.invalid("method", "expected an HTTP method"));
        fetch.request.method = (*method)->get<std::string>();
    }

    auto headers = args.optional("headers");
    if (!headers) return std::unexpected(headers.error());
    if (*headers != nullptr) {
        if (!(*headers)->is_array()) return std::unexpected(args.invalid("headers", "expected a list of name and value pairs"));
        for (const Json& pair : **headers) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                return std::unexpected(args.invalid("headers", "expected a list of name and value pairs"));
            const auto& name = pair[0].get_ref<const std::string&>();
            const auto& value = pair[1].get_ref<const std::string&>();
            if (!is_token(name)) return std::unexpected(args.invalid("headers", "invalid header name `" + name + "`"));
            if (!is_header_value(value)) return std::unexpected(args.invalid("headers", "invalid value of header `" + name + "`"));
            fetch.request.headers.emplace_back(name, value);
        }
    }

    auto body = args.optional("body");
    if (!body) return std::unexpected(body.error());
    if (*body != nullptr) {
        if (!(*body)->is_string()) return std::unexpected(args.invalid("body", "expected base64 text"));
        fetch.body_base64 = (*body)->get<std::string>();
    }
    return fetch;
}

}  // namespace shell::plugins
