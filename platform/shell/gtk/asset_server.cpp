#include "asset_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <cerrno>
#include <chrono>
#include <future>
#include <list>
#include <thread>
#include <utility>
#include <vector>

#include "asset_range.h"
#include "asset_request.h"
#include "detail/answer_bytes.h"
#include "detail/page_request.h"
#include "detail/random_secret.h"
#include "shell/pages.h"
#include "shell/request_bodies.h"

namespace shell::gtk {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// Errors come back as values: a closed or reset connection is an ordinary end, not a fault.
constexpr auto as_tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::size_t piece_size = 256 * 1024;
constexpr std::size_t max_head_size = 16 * 1024;
// The web view opens a handful of connections per host; the rest of the descriptors stay with the
// program's own work whatever other local processes do.
constexpr std::size_t max_connections = 64;
constexpr auto head_time = 4s;         // from connecting, or from the end of an answer, to a whole head
constexpr auto keep_alive_time = 20s;  // an answered connection waiting for its next request
constexpr auto send_time = 60s;        // one piece of a body that the client does not take
// After a refusal, what the client still sends is read and dropped for this long, up to this much:
// a close with its data unread resets the connection, and a client still sending loses the answer.
constexpr auto linger_time = 2s;
constexpr std::size_t max_linger_bytes = 64 << 20;
// A request body the page posts for a later call is held in memory until the call takes it.
constexpr std::uint64_t max_request_body = 4ULL << 30;
constexpr std::size_t body_piece_size = 1 << 20;

const char* reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 411: return "Length Required";
        case 413: return "Content Too Large";
        case 416: return "Range Not Satisfiable";
        case 431: return "Request Header Fields Too Large";
        default: return "Internal Server Error";
    }
}

struct Answer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::int64_t length = 0;
    // The body: a range of an open file, or bytes held in memory.
    int fd = -1;
    std::int64_t offset = 0;
    Bytes bytes;

    Answer() = default;
    Answer(Answer&& other) noexcept { *this = std::move(other); }
    Answer& operator=(Answer&& other) noexcept {
        std::swap(status, other.status);
        std::swap(headers, other.headers);
        std::swap(length, other.length);
        std::swap(fd, other.fd);
        std::swap(offset, other.offset);
        std::swap(bytes, other.bytes);
        return *this;
    }
    ~Answer() {
        if (fd >= 0) ::close(fd);
    }

    static Answer refusal(int status) {
        Answer answer;
        answer.status = status;
        answer.headers.emplace_back("Content-Type", "text/plain");
        return answer;
    }

    std::string head(bool keep_alive) const {
        std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
        for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
        text += "Content-Length: " + std::to_string(length) + "\r\n";
        if (!keep_alive) text += "Connection: close\r\n";
        return text + "\r\n";
    }
};

}  // namespace

struct AssetServer::State {
    explicit State(PathScope allowed) : scope(std::move(allowed)) {}

    struct Connection;

    PathScope scope;
    std::string token = detail::random_secret(24);
    std::uint16_t port = 0;
    // Oldest first; only the server's thread touches it.
    std::list<Connection*> connections;
    asio::io_context io{1};
    std::thread thread;

    asio::awaitable<void> accept(tcp::acceptor acceptor);
    bool make_room();
    Answer answer(const AssetRequest& request, std::string_view rest);
    Answer answer_bytes(std::string_view name);
    Answer take_request_body(std::string_view name, Bytes body);
    Answer answer_file(const AssetRequest& request, const std::string& file);
};

// One client connection: a loop of request heads and answers, ended by the client, by a fault, by
// a deadline, or by the server making room.
struct AssetServer::State::Connection : std::enable_shared_from_this<Connection> {
    Connection(State& state, tcp::socket client) : server(state), socket(std::move(client)), deadline(server.io) {
        place = server.connections.insert(server.connections.end(), this);
    }
    ~Connection() { forget(); }

    void forget() {
        if (listed) server.connections.erase(place);
        listed = false;
    }
    void close() {
        forget();
        asio::error_code ignored;
        socket.close(ignored);
        deadline.cancel();
    }
    // The socket closes when the deadline passes before the next step ends.
    void arm(std::chrono::steady_clock::duration time) {
        deadline.expires_after(time);
        deadline.async_wait([self = shared_from_this()](asio::error_code error) {
            if (!error) self->close();
        });
    }

    asio::awaitable<void> run();
    // The answer's head and, unless only the head was asked for, its body; false when the
    // connection cannot go on.
    asio::awaitable<bool> respond(const Answer& answer, bool keep_alive, bool head_only);
    asio::awaitable<void> refuse(int status);
    asio::awaitable<void> linger();
    // The body of a request the page posts, read whole and handed to the calls that follow.
    asio::awaitable<std::optional<Bytes>> receive_body(std::uint64_t length);

    State& server;
    tcp::socket socket;
    asio::steady_timer deadline;
    std::list<Connection*>::iterator place;
    bool listed = true;
    // Whether it has named the token: strangers are the first to go when room is short.
    bool trusted = false;
    std::string buffer;
};

asio::awaitable<void> AssetServer::State::Connection::run() {
    auto self = shared_from_this();
    auto input = asio::dynamic_buffer(buffer, max_head_size);
    arm(head_time);
    for (;;) {
        auto [line_error, line_end] = co_await asio::async_read_until(socket, input, "\r\n", as_tuple_awaitable);
        if (line_error == asio::error::not_found) co_return co_await refuse(431);
        if (line_error) break;
        auto request = parse_request_line(std::string_view(buffer).substr(0, line_end - 2));
        if (!request) co_return co_await refuse(400);
        // The token first: a stranger gets nothing held for it beyond its first line.
        const std::string_view target = request->target;
        const auto slash = target.find('/', 1);
        const auto named = target.substr(1, slash == std::string_view::npos ? target.npos : slash - 1);
        if (!detail::same_secret(named, server.token)) co_return co_await refuse(403);
        trusted = true;
        auto [head_error, head_end] = co_await asio::async_read_until(socket, input, "\r\n\r\n", as_tuple_awaitable);
        if (head_error == asio::error::not_found) co_return co_await refuse(431);
        if (head_error) break;
        if (!read_header_lines(std::string_view(buffer).substr(line_end, head_end - line_end), *request))
            co_return co_await refuse(400);
        buffer.erase(0, head_end);
        const std::string_view rest = slash == std::string_view::npos ? "" : target.substr(slash);
        if (request->method == "POST" && rest.starts_with(request_body_path)) {
            if (request->chunked || !request->content_length) co_return co_await refuse(411);
            if (*request->content_length > max_request_body) co_return co_await refuse(413);
            auto body = co_await receive_body(*request->content_length);
            if (!body) break;
            const Answer answer = server.take_request_body(rest.substr(request_body_path.size()), std::move(*body));
            if (!co_await respond(answer, request->keep_alive, false) || !request->keep_alive) break;
            arm(keep_alive_time);
            continue;
        }
        // A body on GET or HEAD is never read, so nothing after it may be taken for a request.
        const bool keep_alive = request->keep_alive && !request->has_body;
        const Answer answer = server.answer(*request, rest);
        if (!co_await respond(answer, keep_alive, request->method == "HEAD") || !keep_alive) break;
        arm(keep_alive_time);
    }
    close();
}

asio::awaitable<std::optional<Bytes>> AssetServer::State::Connection::receive_body(std::uint64_t length) {
    Bytes body;
    body.reserve(static_cast<std::size_t>(length));
    const std::size_t early = std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(length));
    body.insert(body.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(early));
    buffer.erase(0, early);
    while (body.size() < length) {
        const std::size_t at = body.size();
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length - at, body_piece_size));
        body.resize(at + piece);
        arm(send_time);
        auto [error, got] =
            co_await asio::async_read(socket, asio::buffer(body.data() + at, piece), as_tuple_awaitable);
        if (error) co_return std::nullopt;
    }
    co_return body;
}

asio::awaitable<void> AssetServer::State::Connection::refuse(int status) {
    // Named, not a temporary in the condition: GCC 12 miscompiles that around a suspension.
    const Answer refusal = Answer::refusal(status);
    const bool answered = co_await respond(refusal, false, false);
    if (answered) co_await linger();
    close();
}

asio::awaitable<void> AssetServer::State::Connection::linger() {
    asio::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    arm(linger_time);
    std::array<char, 64 * 1024> dropped;
    for (std::size_t total = 0; total < max_linger_bytes;) {
        auto [error, got] = co_await socket.async_read_some(asio::buffer(dropped), as_tuple_awaitable);
        if (error) break;
        total += got;
    }
}

asio::awaitable<bool> AssetServer::State::Connection::respond(const Answer& answer, bool keep_alive, bool head_only) {
    arm(send_time);
    const std::string head = answer.head(keep_alive);
    auto [head_error, head_written] = co_await asio::async_write(socket, asio::buffer(head), as_tuple_awaitable);
    if (head_error) co_return false;
    if (head_only || answer.length == 0) co_return true;
    if (answer.fd < 0) {
        auto [error, written] = co_await asio::async_write(socket, asio::buffer(answer.bytes), as_tuple_awaitable);
        co_return !error;
    }
    std::vector<char> piece(static_cast<std::size_t>(std::min<std::int64_t>(answer.length, piece_size)));
    std::int64_t next = answer.offset;
    std::int64_t remaining = answer.length;
    while (remaining > 0) {
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(remaining, std::ssize(piece)));
        ssize_t got;
        do got = ::pread(answer.fd, piece.data(), wanted, next);
        while (got < 0 && errno == EINTR);
        // The file shrank or failed under us: the client sees a short body, never made-up bytes.
        if (got <= 0) co_return false;
        arm(send_time);
        auto [error, written] = co_await asio::async_write(
            socket, asio::buffer(piece.data(), static_cast<std::size_t>(got)), as_tuple_awaitable);
        if (error) co_return false;
        next += got;
        remaining -= got;
    }
    co_return true;
}

asio::awaitable<void> AssetServer::State::accept(tcp::acceptor acceptor) {
    for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(as_tuple_awaitable);
        if (error == asio::error::operation_aborted) co_return;
        if (error) {
            // Out of descriptors or a connection reset before it was taken: try again shortly.
            asio::steady_timer pause(io, 50ms);
            co_await pause.async_wait(asio::use_awaitable);
            continue;
        }
        if (connections.size() >= max_connections && !make_room()) continue;  // the socket closes here
        auto connection = std::make_shared<Connection>(*this, std::move(socket));
        asio::co_spawn(
            io, [connection]() { return connection->run(); }, asio::detached);
    }
}

// Closes the oldest connection that never named the token; the web view's own are kept.
bool AssetServer::State::make_room() {
    for (Connection* connection : connections) {
        if (!connection->trusted) {
            connection->close();
            return true;
        }
    }
    return false;
}

Answer AssetServer::State::answer(const AssetRequest& request, std::string_view rest) {
    if (request.method != "GET" && request.method != "HEAD") {
        Answer refused = Answer::refusal(405);
        refused.headers.emplace_back("Allow", "GET, HEAD");
        return refused;
    }
    if (rest.size() <= 1) return Answer::refusal(404);
    if (rest.starts_with(detail::answer_bytes_path)) return answer_bytes(rest.substr(detail::answer_bytes_path.size()));
    auto file = decoded_path(rest.substr(1));
    if (!file || climbs_up(*file)) return Answer::refusal(400);
    return answer_file(request, *file);
}

namespace {

// A posted body, read by the call that takes it on whatever thread sends it on.
class HeldBody final : public BodySource {
public:
    explicit HeldBody(Bytes bytes) : bytes_(std::move(bytes)) {}
    std::expected<std::size_t, Error> read(std::span<std::uint8_t> into) override {
        const std::size_t count = std::min(into.size(), bytes_.size() - at_);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), count, into.begin());
        at_ += count;
        return count;
    }

private:
    Bytes bytes_;
    std::size_t at_ = 0;
};

std::string page_origin_without_slash() {
    return std::string(detail::page_origin.substr(0, detail::page_origin.size() - 1));
}

}  // namespace

// Raw bytes a command answered, fetched once by the page's bridge: a plain HTTP body is the
// fastest way into the page. Only the local page may read them.
Answer AssetServer::State::answer_bytes(std::string_view name) {
    auto bytes = detail::answer_bytes().take(name);
    if (!bytes) return Answer::refusal(404);
    Answer answer;
    answer.headers.emplace_back("Access-Control-Allow-Origin", page_origin_without_slash());
    answer.headers.emplace_back("Cache-Control", "no-store");
    answer.headers.emplace_back("Content-Type", "application/octet-stream");
    answer.length = std::ssize(*bytes);
    answer.bytes = std::move(*bytes);
    return answer;
}

// Bytes the page posts for a call that follows, so they reach the native side without being read
// back in the page or crossing the bridge as text.
Answer AssetServer::State::take_request_body(std::string_view name, Bytes body) {
    if (name.empty() || name.size() > 64) return Answer::refusal(404);
    request_bodies().put(std::string(name), std::make_unique<HeldBody>(std::move(body)));
    Answer answer = Answer::refusal(200);
    answer.headers.emplace_back("Access-Control-Allow-Origin", page_origin_without_slash());
    return answer;
}

Answer AssetServer::State::answer_file(const AssetRequest& request, const std::string& file) {
    auto allowed = scope.check(file);
    if (!allowed) return Answer::refusal(403);
    Answer answer;
    answer.fd = ::open(allowed->c_str(), O_RDONLY | O_CLOEXEC);
    if (answer.fd < 0) return Answer::refusal(errno == EACCES ? 403 : 404);
    struct stat info {};
    if (::fstat(answer.fd, &info) != 0 || !S_ISREG(info.st_mode)) return Answer::refusal(404);
    const std::int64_t size = info.st_size;
    answer.headers.emplace_back("Accept-Ranges", "bytes");
    answer.headers.emplace_back("Cache-Control", "no-cache");
    const RangeAnswer range = request.range ? answer_range(*request.range, size) : RangeAnswer{WholeFile{}};
    if (std::holds_alternative<RangeNotSatisfiable>(range)) {
        Answer refused = Answer::refusal(416);
        refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return refused;
    }
    answer.headers.emplace_back("Content-Type", std::string(content_type_for(file)));
    answer.length = size;
    if (const auto* part = std::get_if<FilePart>(&range)) {
        answer.status = 206;
        answer.offset = part->start;
        answer.length = part->length;
        answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(part->start) + "-" +
                                                         std::to_string(part->start + part->length - 1) + "/" +
                                                         std::to_string(size));
    }
    return answer;
}

std::expected<std::unique_ptr<AssetServer>, std::string> AssetServer::start(PathScope scope) {
    auto state = std::make_unique<State>(std::move(scope));
    asio::error_code error;
    tcp::acceptor acceptor(state->io);
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    acceptor.open(loopback.protocol(), error);
    if (!error) acceptor.bind(loopback, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return std::unexpected("the asset server cannot listen: " + error.message());
    state->port = acceptor.local_endpoint().port();
    asio::co_spawn(state->io, state->accept(std::move(acceptor)), asio::detached);
    State* shared = state.get();
    state->thread = std::thread([shared] { shared->io.run(); });
    return std::unique_ptr<AssetServer>(new AssetServer(std::move(state)));
}

AssetServer::AssetServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

AssetServer::~AssetServer() {
    state_->io.stop();
    state_->thread.join();
}

std::uint16_t AssetServer::port() const { return state_->port; }
const std::string& AssetServer::token() const { return state_->token; }
std::string AssetServer::base_address() const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + "/" + state_->token + "/";
}

PathScope asset_scope(const std::vector<std::string>& patterns, const FolderOwner& owner) {
    Json allow = Json::array();
    for (const auto& pattern : patterns) allow.push_back(Json{{"path", pattern}});
    return PathScope(allow, Json::array(), owner);
}

}  // namespace shell::gtk
