#include "asset_server.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <thread>
#include <utility>

#include "detail/answer_bytes.h"
#include "detail/page_request.h"
#include "random_secret.h"
#include "shell/pages.h"

namespace shell::gtk {
namespace {

constexpr std::size_t piece_size = 256 * 1024;

// One response body on its way out: the rest of the range is read one piece at a time, each
// after the one before has been written.
struct Transfer {
    int fd;
    goffset next;
    goffset remaining;
    ~Transfer() { ::close(fd); }
};

void send_piece(SoupServerMessage* message, Transfer* transfer) {
    SoupMessageBody* body = soup_server_message_get_response_body(message);
    if (transfer->remaining <= 0) {
        soup_message_body_complete(body);
        return;
    }
    const std::size_t wanted = static_cast<std::size_t>(std::min<goffset>(transfer->remaining, piece_size));
    auto* piece = static_cast<char*>(g_malloc(wanted));
    ssize_t got;
    do got = ::pread(transfer->fd, piece, wanted, transfer->next);
    while (got < 0 && errno == EINTR);
    if (got <= 0) {
        // The file shrank or failed under us: the client sees a short body, never made-up bytes.
        g_free(piece);
        transfer->remaining = 0;
        soup_message_body_complete(body);
        return;
    }
    transfer->next += got;
    transfer->remaining -= got;
    soup_message_body_append_take(body, reinterpret_cast<guchar*>(piece), static_cast<gsize>(got));
}

void on_wrote_chunk(SoupServerMessage* message, gpointer transfer) { send_piece(message, static_cast<Transfer*>(transfer)); }

void on_finished(SoupServerMessage* message, gpointer transfer) {
    g_signal_handlers_disconnect_by_data(message, transfer);
    delete static_cast<Transfer*>(transfer);
}

void refuse(SoupServerMessage* message, guint status) {
    soup_server_message_set_status(message, status, nullptr);
    soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "", 0);
}

struct Range {
    goffset start;
    goffset length;
};

// The one byte range asked for, the whole file when none (or several) were asked for, or nothing
// when the range cannot be met.
std::optional<std::optional<Range>> requested_range(SoupServerMessage* message, goffset size) {
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
    if (soup_message_headers_get_one(headers, "Range") == nullptr) return std::optional<Range>();
    SoupRange* ranges = nullptr;
    int count = 0;
    if (size == 0 || !soup_message_headers_get_ranges(headers, size, &ranges, &count)) return std::nullopt;
    std::optional<Range> range;
    if (count == 1 && ranges[0].start < size)
        range = Range{ranges[0].start, std::min<goffset>(ranges[0].end, size - 1) - ranges[0].start + 1};
    const bool satisfiable = count != 1 || range.has_value();
    soup_message_headers_free_ranges(headers, ranges);
    if (!satisfiable) return std::nullopt;
    return range;
}

}  // namespace

struct AssetServer::State {
    explicit State(PathScope allowed) : scope(std::move(allowed)) {}

    PathScope scope;
    std::string token = random_secret(24);
    std::uint16_t port = 0;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;

    void serve(SoupServerMessage* message, const char* path);
    void serve_file(SoupServerMessage* message, const std::string& file);
    void serve_answer_bytes(SoupServerMessage* message, std::string_view name);
};

// Raw bytes a command answered, fetched once by the page's bridge: a plain HTTP body is the
// fastest way into the page. Only the local page may read them.
void AssetServer::State::serve_answer_bytes(SoupServerMessage* message, std::string_view name) {
    auto bytes = detail::answer_bytes().take(name);
    if (!bytes) return refuse(message, SOUP_STATUS_NOT_FOUND);
    auto* held = new Bytes(std::move(*bytes));
    GBytes* body = g_bytes_new_with_free_func(held->data(), held->size(),
                                              [](gpointer data) { delete static_cast<Bytes*>(data); }, held);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    const std::string origin(detail::page_origin.substr(0, detail::page_origin.size() - 1));
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", origin.c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_message_headers_set_content_type(headers, "application/octet-stream", nullptr);
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    soup_message_body_append_bytes(soup_server_message_get_response_body(message), body);
    g_bytes_unref(body);
}

void AssetServer::State::serve(SoupServerMessage* message, const char* /*decoded_path*/) {
    const char* method = soup_server_message_get_method(message);
    const bool head = method == SOUP_METHOD_HEAD;
    if (method != SOUP_METHOD_GET && !head) return refuse(message, SOUP_STATUS_METHOD_NOT_ALLOWED);
    // The address as sent: its one file segment is percent-encoded, slashes included.
    const std::string_view address = g_uri_get_path(soup_server_message_get_uri(message));
    if (!address.starts_with('/')) return refuse(message, SOUP_STATUS_NOT_FOUND);
    const auto slash = address.find('/', 1);
    if (!same_secret(address.substr(1, slash == std::string_view::npos ? address.npos : slash - 1), token))
        return refuse(message, SOUP_STATUS_FORBIDDEN);
    if (slash == std::string_view::npos || slash + 1 == address.size()) return refuse(message, SOUP_STATUS_NOT_FOUND);
    if (address.substr(slash).starts_with(detail::answer_bytes_path))
        return serve_answer_bytes(message, address.substr(slash + detail::answer_bytes_path.size()));
    const std::string encoded(address.substr(slash + 1));
    gchar* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
    if (decoded == nullptr) return refuse(message, SOUP_STATUS_BAD_REQUEST);
    const std::string file = decoded;
    g_free(decoded);
    serve_file(message, file);
}

void AssetServer::State::serve_file(SoupServerMessage* message, const std::string& file) {
    auto allowed = scope.check(file);
    if (!allowed) return refuse(message, SOUP_STATUS_FORBIDDEN);
    const int fd = ::open(allowed->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return refuse(message, errno == EACCES ? SOUP_STATUS_FORBIDDEN : SOUP_STATUS_NOT_FOUND);
    auto* transfer = new Transfer{fd, 0, 0};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        delete transfer;
        return refuse(message, SOUP_STATUS_NOT_FOUND);
    }
    const goffset size = info.st_size;
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    auto range = requested_range(message, size);
    if (!range) {
        delete transfer;
        const std::string unmet = "bytes */" + std::to_string(size);
        soup_message_headers_replace(headers, "Content-Range", unmet.c_str());
        return refuse(message, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
    }
    transfer->next = *range ? (*range)->start : 0;
    transfer->remaining = *range ? (*range)->length : size;
    if (*range) {
        soup_server_message_set_status(message, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
        soup_message_headers_set_content_range(headers, (*range)->start, (*range)->start + (*range)->length - 1, size);
    } else {
        soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    }
    soup_message_headers_set_content_type(headers, std::string(content_type_for(file)).c_str(), nullptr);
    soup_message_headers_set_content_length(headers, transfer->remaining);
    if (soup_server_message_get_method(message) == SOUP_METHOD_HEAD) {
        delete transfer;
        return;
    }
    soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
    g_signal_connect(message, "wrote-chunk", G_CALLBACK(on_wrote_chunk), transfer);
    g_signal_connect(message, "finished", G_CALLBACK(on_finished), transfer);
    send_piece(message, transfer);
}

namespace {

void on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer state) {
    static_cast<AssetServer::State*>(state)->serve(message, path);
}

}  // namespace

std::expected<std::unique_ptr<AssetServer>, std::string> AssetServer::start(PathScope scope) {
    auto state = std::make_unique<State>(std::move(scope));
    state->context = g_main_context_new();
    state->loop = g_main_loop_new(state->context, FALSE);
    std::promise<std::expected<std::uint16_t, std::string>> listening;
    auto listened = listening.get_future();
    State* shared = state.get();
    state->thread = std::thread([shared, &listening] {
        g_main_context_push_thread_default(shared->context);
        SoupServer* server = soup_server_new("server-header", nullptr, nullptr);
        soup_server_add_handler(server, nullptr, on_request, shared, nullptr);
        GError* error = nullptr;
        if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            listening.set_value(std::unexpected(std::string("the asset server cannot listen: ") + error->message));
            g_error_free(error);
            g_object_unref(server);
            g_main_context_pop_thread_default(shared->context);
            return;
        }
        GSList* uris = soup_server_get_uris(server);
        const int port = uris != nullptr ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        listening.set_value(static_cast<std::uint16_t>(port));
        g_main_loop_run(shared->loop);
        soup_server_disconnect(server);
        g_object_unref(server);
        g_main_context_pop_thread_default(shared->context);
    });
    auto port = listened.get();
    if (!port) {
        state->thread.join();
        return std::unexpected(std::move(port.error()));
    }
    state->port = *port;
    return std::unique_ptr<AssetServer>(new AssetServer(std::move(state)));
}

AssetServer::AssetServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

AssetServer::~AssetServer() {
    g_main_context_invoke(state_->context, [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, state_->loop);
    state_->thread.join();
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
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
