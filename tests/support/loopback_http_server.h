#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace reelkeeper::test {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct SeenRequest {
    std::string method;
    std::string target;
    HeaderPairs headers;
    std::string body;

    // The first header of this name (any case), or nothing.
    std::optional<std::string> header(std::string_view name) const;
};

struct PlannedResponse {
    int status = 200;
    std::string reason = "OK";
    HeaderPairs headers;
    std::string body;
    // Sent at once, before `hold` (a response that stalls half-way).
    std::string first_part;
    // Held back until the server stops (a server that never finishes answering).
    bool hold = false;
};

// A small HTTP/1.1 server on 127.0.0.1 for tests: one request per connection, each answered by
// the handler on a thread of its own. Port 0 picks a free port.
class LoopbackHttpServer {
public:
    using Handler = std::function<PlannedResponse(const SeenRequest&)>;

    explicit LoopbackHttpServer(Handler handler, std::uint16_t port = 0);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<SeenRequest> requests() const;

private:
    void accept_loop();
    void serve(int connection);

    Handler handler_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::condition_variable stopped_cv_;
    bool stopping_ = false;
    std::vector<std::thread> connections_;
    std::vector<SeenRequest> requests_;
};

}  // namespace reelkeeper::test
