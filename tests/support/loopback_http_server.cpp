/*
 * Serves HTTP/1.1 on the loopback address for tests. The constructor binds the socket and starts
 * an acceptor thread. That thread polls the listening socket together with a wake pipe and starts
 * one thread per accepted connection. Each connection thread reads one request, records it under
 * the mutex, asks the handler for a response and writes it, then closes the connection. The
 * destructor sets the stop flag, wakes held responses through the condition variable and the
 * acceptor through the pipe, and joins every thread before closing the descriptors.
 */
#include "loopback_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace reelkeeper::test {
namespace {

// Header names compare byte by byte with ASCII case folded, so "content-length" matches
// "Content-Length"; names of different lengths never match.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Loops because send may write only part of the data; MSG_NOSIGNAL makes a closed peer a failed
// send instead of a SIGPIPE. Any error or zero-byte send returns false with the rest unsent.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads until the blank line that ends the head, splits the request line at its first two spaces
// into method and target, and takes each later line with a colon as a header. Bytes read past the
// head start the body, and more are read until Content-Length is reached; a connection that closes
// or fails before either point gives nothing.
std::optional<SeenRequest> read_request(int fd) {
    std::string data;
    char buffer[65536];
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    SeenRequest request;
    std::string_view head(data.data(), head_end);
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    const auto first = request_line.find(' ');
    const auto second = request_line.find(' ', first + 1);
    request.method = std::string(request_line.substr(0, first));
    request.target = std::string(request_line.substr(first + 1, second - first - 1));
    while (line_end != std::string_view::npos) {
        const auto start = line_end + 2;
        line_end = head.find("\r\n", start);
        std::string_view line =
            head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
        const auto colon = line.find(':');
        // A line without a colon is skipped rather than ending the header list.
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    request.body = data.substr(head_end + 4);
    // Without Content-Length the body is only what arrived together with the head; nothing more is
    // awaited.
    const std::size_t length = request.header("Content-Length") ? std::stoul(*request.header("Content-Length")) : 0;
    while (request.body.size() < length) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return std::nullopt;
        request.body.append(buffer, static_cast<std::size_t>(got));
    }
    return request;
}

}  // namespace

std::optional<std::string> SeenRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (same_name(key, name)) return value;
    return std::nullopt;
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, std::uint16_t port) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0)
        throw std::runtime_error(std::string("test server cannot listen: ") + std::strerror(errno));
    // With port 0 the kernel picked the port, and getsockname reads it back for port() and
    // base_url().
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // The pipe's read end is polled beside the listener so the destructor can wake the acceptor
    // out of its blocking poll.
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("test server cannot make its pipe");
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Releases connection threads waiting on a held response; stopping_ was set under the mutex,
    // so no waiter misses it.
    stopped_cv_.notify_all();
    (void)::write(wake_[1], "x", 1);
    acceptor_.join();
    // The acceptor has been joined by now, so nothing adds to connections_ while it is walked.
    for (auto& connection : connections_) connection.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::vector<SeenRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackHttpServer::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // A poll interrupted by a signal is retried. Any event on the wake pipe ends the loop,
        // even when a connection is waiting too.
        if (::poll(fds, 2, -1) < 0 && errno == EINTR) continue;
        if (fds[1].revents != 0) return;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is dropped and the loop polls again.
        if (connection < 0) continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, connection] { serve(connection); });
    }
}

void LoopbackHttpServer::serve(int connection) {
    if (auto request = read_request(connection)) {
        {
            std::lock_guard lock(mutex_);
            // Recorded before the handler runs, so requests() shows it even while its response is
            // held.
            requests_.push_back(*request);
        }
        const PlannedResponse response = handler_(*request);
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
        for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
        const std::size_t length = response.first_part.size() + response.body.size();
        // The length counts first_part and body together, so a held response announces bytes it
        // has not sent, and the client waits mid-body.
        head += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
        if (send_all(connection, head) && send_all(connection, response.first_part)) {
            if (response.hold) {
                std::unique_lock lock(mutex_);
                // Blocks until the destructor sets stopping_; the body is not sent on this path.
                stopped_cv_.wait(lock, [this] { return stopping_; });
            } else {
                send_all(connection, response.body);
            }
        }
    }
    ::shutdown(connection, SHUT_RDWR);
    ::close(connection);
}

}  // namespace reelkeeper::test
