#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "shell/plugin_args.h"
#include "transfer.h"

namespace shell::plugins {

// The request of a "fetch" call before its body is taken:
// {"method": "POST", "url": text, "headers": [[name, value], ...], "body": {"name": text, "size": n} or null}.
// The body's bytes were posted to the page's own origin under that name (see request_bodies.h).
struct FetchArgs {
    RequestConfig request;  // no body yet
    std::string address;    // the address as the page sent it
    std::optional<std::string> body_name;
};

std::expected<FetchArgs, Error> parse_fetch_args(const PluginArgs& args);

}  // namespace shell::plugins
