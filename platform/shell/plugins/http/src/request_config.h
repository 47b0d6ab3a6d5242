#pragma once

#include <expected>
#include <string>

#include "shell/plugin_args.h"
#include "transfer.h"

namespace shell::plugins {

// The request of a "fetch" call before its body is decoded:
// {"method": "POST", "url": text, "headers": [[name, value], ...], "body": base64 text or null}.
struct FetchArgs {
    RequestConfig request;    // body still empty
    std::string address;      // the address as the page sent it
    std::string body_base64;  // empty for no body
};

std::expected<FetchArgs, std::string> parse_fetch_args(const PluginArgs& args);

}  // namespace shell::plugins
