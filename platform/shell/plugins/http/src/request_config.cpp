/*
 * Turns the arguments of a fetch call into a FetchArgs and rejects anything that could break the
 * request's framing. parse_fetch_args reads url, method, headers and body in that order and
 * returns the first argument error it meets. The helpers check that methods and header names are
 * tokens, keep the transport's own headers out, and keep line breaks and NUL out of values. The
 * body is only named and sized here, and request.url is not filled in.
 */
#include "request_config.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>

namespace shell::plugins {
namespace {

// RFC 9110 token characters: what a method or a header name may be made of.
bool is_token(std::string_view text) {
    // Besides ASCII letters and digits, only these symbols pass; any other byte, such as a space,
    // a colon or a non-ASCII byte, fails.
    constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::ranges::all_of(text, [&](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               extra.find(c) != std::string_view::npos;
    });
}

// The framing and the connection are the transport's: a page that set them could end its request
// early and smuggle a second one in with the body, or send it to another host.
bool is_transport_header(std::string_view name) {
    constexpr std::string_view owned[] = {
        "content-length", "transfer-encoding", "host",   "connection",      "keep-alive", "te",
        "trailer",        "upgrade",           "expect", "proxy-connection"};
    return std::ranges::any_of(owned, [&](std::string_view own) {
        // Only the page's name is lowered, so every entry here must stay lower case; equal also
        // compares lengths, so "hosts" does not match "host".
        return std::ranges::equal(name, own,
                                  [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    });
}

// A value may not end the header line early or start another one.
bool is_header_value(std::string_view text) {
    // The view is built with an explicit length of 3 so that the NUL is part of the set; taken
    // from the literal alone, the NUL would end the set.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

std::expected<FetchArgs, Error> parse_fetch_args(const PluginArgs& args) {
    FetchArgs fetch;
    auto url = args.text("url");
    if (!url) return std::unexpected(args_error(url.error()));
    fetch.address = *url;

    auto method = args.optional("method");
    if (!method) return std::unexpected(args_error(method.error()));
    // A missing or null method leaves GET; a given one must be a string token and is kept with its
    // case as sent.
    fetch.request.method = "GET";
    if (*method != nullptr) {
        if (!(*method)->is_string() || !is_token((*method)->get_ref<const std::string&>()))
            return std::unexpected(args_error(args.invalid("method", "expected an HTTP method")));
        fetch.request.method = (*method)->get<std::string>();
    }

    auto headers = args.optional("headers");
    if (!headers) return std::unexpected(args_error(headers.error()));
    if (*headers != nullptr) {
        if (!(*headers)->is_array())
            return std::unexpected(args_error(args.invalid("headers", "expected a list of name and value pairs")));
        // Pairs keep their order and duplicate names are allowed; the first bad pair rejects the
        // whole call.
        for (const Json& pair : **headers) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                return std::unexpected(args_error(args.invalid("headers", "expected a list of name and value pairs")));
            const auto& name = pair[0].get_ref<const std::string&>();
            const auto& value = pair[1].get_ref<const std::string&>();
            if (!is_token(name))
                return std::unexpected(args_error(args.invalid("headers", "invalid header name `" + name + "`")));
            if (is_transport_header(name))
                return std::unexpected(
                    args_error(args.invalid("headers", "header `" + name + "` is set by the HTTP client itself")));
            if (!is_header_value(value))
                return std::unexpected(args_error(args.invalid("headers", "invalid value of header `" + name + "`")));
            fetch.request.headers.emplace_back(name, value);
        }
    }

    auto body = args.optional("body");
    if (!body) return std::unexpected(args_error(body.error()));
    if (*body != nullptr) {
        const Json& given = **body;
        const auto name = given.is_object() ? given.find("name") : given.end();
        const auto size = given.is_object() ? given.find("size") : given.end();
        // The body must be an object with a string name and an integer size; negative sizes are
        // turned away before the unsigned read below.
        if (name == given.end() || !name->is_string() || size == given.end() || !size->is_number_integer() ||
            size->get<std::int64_t>() < 0)
            return std::unexpected(args_error(args.invalid("body", "expected the name and size of a posted body")));
        fetch.body_name = name->get<std::string>();
        fetch.request.body_size = size->get<std::uint64_t>();
    }
    return fetch;
}

}  // namespace shell::plugins
