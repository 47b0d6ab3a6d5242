#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/error.h"
#include "shell/request_bodies.h"

namespace shell::plugins {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the page asked for it, its address already checked against the scope.
struct RequestConfig {
    std::string method;
    std::string url;
    HeaderList headers;
    // Read while the request goes out; none for a request without a body.
    std::unique_ptr<BodySource> body;
    std::uint64_t body_size = 0;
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

// What a running transfer reports, on the transport's thread.
class TransferEvents {
public:
    virtual ~TransferEvents() = default;
    // True ends the transfer as request_cancelled.
    virtual bool cancelled() const = 0;
    // Whether body data would be taken now; a transfer whose data was refused waits until it is.
    virtual bool wants_data() const = 0;
    // Once, before any body data (also for an empty body).
    virtual void on_head(ResponseHead head) = 0;
    // All of it or nothing: false leaves the data with the transport, which offers it again later.
    virtual bool on_data(std::string_view data) = 0;
    // Once, last: nothing on success, else the failure.
    virtual void on_end(std::optional<Error> error) = 0;
};

struct TransportSettings {
    // A transfer that sends and receives nothing for this long fails (time spent waiting for the
    // page to read on does not count).
    std::chrono::milliseconds stall_limit = std::chrono::seconds(60);
};

// What a transfer fails with after `stall_limit` without progress.
Error stalled_error(std::chrono::milliseconds stall_limit);

// Runs every transfer of one plugin on a thread of its own, so a slow server or a page that does
// not read holds no worker of the application.
class Transport {
public:
    explicit Transport(TransportSettings settings = {});
    ~Transport();  // ends running transfers as request_cancelled
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    void start(RequestConfig request, std::shared_ptr<TransferEvents> events);
    // Tells the transport that something changed for a transfer (a cancel, a read that made
    // room), from any thread. It may outlive the transport, and then does nothing: callbacks hold
    // it in place of the transport, so the transport's own thread, which runs them, never ends it.
    std::function<void()> waker() const;

private:
    struct Loop;
    struct WakeLine;
    std::unique_ptr<Loop> loop_;
    std::shared_ptr<WakeLine> wake_line_;
};

// The address as the transfer would send it (scheme and host lower case, percent-encoded
// unreserved characters decoded, "." and ".." folded), or nothing when it is no http(s) address.
std::optional<std::string> normalized_url(std::string_view url);

// The address as a server that also decodes "%2F" in paths would read it, for the scope check
// beside the address as sent; nothing when it is no http(s) address.
std::optional<std::string> decoded_path_url(std::string_view url);

}  // namespace shell::plugins
