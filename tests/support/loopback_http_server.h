#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace reelkeeper::test {

// A tiny HTTP server on 127.0.0.1 at a port of the system's choice, answering every GET with the
// page the handler gives for its path. It counts the requests it was sent.
class LoopbackHttpServer {
public:
    using Handler = std::function<std::string(const std::string& path)>;  // an HTML body

    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    int requests() const { return requests_.load(); }

private:
    void serve();

    Handler handler_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> requests_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace reelkeeper::test
