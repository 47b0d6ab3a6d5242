#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/invoke.h"

namespace shell::plugins {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the page asked for it, its address already checked against the scope.
struct RequestConfig {
    std::string method;
    std::string url;
    HeaderList headers;
    Bytes body;
    // Whether a redirect may go to this address (as it will be sent); none allows every address.
    std::function<bool(std::string_view url)> redirect_allowed;
};

// The final response's status line and headers (those of redirects and interim answers dropped).
struct ResponseHead {
    long status = 0;
    std::string status_text;
    HeaderList headers;
    std::string url;
};

// What a running transfer reports, on the thread that runs it.
class TransferEvents {
public:
    virtual ~TransferEvents() = default;
    // Asked now and then; true ends the transfer with the text "Request cancelled".
    virtual bool cancelled() const = 0;
    // Once, before any body data (also for an empty body).
    virtual void on_head(ResponseHead head) = 0;
    virtual void on_data(std::string_view data) = 0;
    // Once, last: nothing on success, else the failure's text.
    virtual void on_end(std::optional<std::string> error) = 0;
};

inline constexpr const char* request_cancelled = "Request cancelled";
inline constexpr const char* url_not_in_scope = "url not allowed on the configured scope: ";

// Runs the whole request on the calling thread; blocks until it is done, failed or cancelled.
void run_transfer(const RequestConfig& request, TransferEvents& events);

// The address as the transfer would send it (scheme and host lower case, "." and ".." folded), or
// nothing when it is no http(s) address.
std::optional<std::string> normalized_url(std::string_view url);

}  // namespace shell::plugins
