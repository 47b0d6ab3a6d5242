/*
 * Runs HTTP transfers through libcurl's multi interface on one thread per Transport. start queues
 * a Running under the loop's mutex and wakes the multi handle; the loop thread sets each transfer
 * up, drives curl and ends it through TransferEvents with its outcome. Running's static callbacks
 * pass header lines, body pieces and upload reads through the events, pause when the reader is
 * full, and check every redirect target before a socket opens or a request goes out. The free
 * helpers rewrite an address's path so that scope checks see it as the server would.
 */
#include "transfer.h"

#include <curl/curl.h>

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <thread>

namespace shell::plugins {
namespace {

using Clock = std::chrono::steady_clock;

void init_curl_once() {
    static std::once_flag once;
    // curl's global setup runs once for the process, however many transports or address checks
    // call in.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// A case-insensitive ASCII comparison that also requires equal lengths.
bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // Trailing CR and LF are dropped as well, so a header line reaches header_line without its
    // line ending and the blank line after the headers becomes empty.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the escapes of the characters `decode` accepts and leaves every other escape as it is.
template <class Decode>
std::string decode_escapes(std::string_view text, Decode decode) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the percent sign; a cut-off escape such as a
        // trailing "%4" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                const char c = static_cast<char>(high * 16 + low);
                // Escapes the predicate rejects, and invalid ones such as "%zz", stay encoded, so
                // their meaning in the path does not change.
                if (decode(c)) {
                    out += c;
                    i += 2;
                    continue;
                }
            }
        }
        out += text[i];
    }
    return out;
}

bool is_unreserved(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

// RFC 3986 5.2.4.
std::string without_dot_segments(std::string_view path) {
    std::vector<std::string_view> kept;
    std::size_t at = 0;
    // A leading slash is set aside and restored on output; the loop starts on the first segment
    // after it.
    const bool absolute = path.starts_with('/');
    if (absolute) at = 1;
    bool ends_in_folder = false;
    // The <= makes the text after the last slash, even when empty, a segment: "/a/" yields "a" and
    // "", which join back to "/a/".
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view segment = path.substr(at, end - at);
        ends_in_folder = false;
        // ".." drops the last kept segment but never climbs above the root: "/a/../../b" gives
        // "/b".
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
            ends_in_folder = true;
        } else if (segment == ".") {
            ends_in_folder = true;
        } else {
            kept.push_back(segment);
        }
        at = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '/';
        out += kept[i];
    }
    // A path that ends in "." or ".." still names a folder, so "/a/b/.." becomes "/a/" and not
    // "/a".
    if (ends_in_folder && !out.ends_with('/')) out += '/';
    return out;
}

// The address parsed, its path rewritten by `path_of`, written out again.
template <class PathOf>
std::optional<std::string> rewritten_url(std::string_view url, PathOf path_of) {
    init_curl_once();
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    // An address curl cannot parse, or one whose scheme is not http or https, gives nothing.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* scheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
    const bool web = std::string_view(scheme) == "http" || std::string_view(scheme) == "https";
    curl_free(scheme);
    if (!web) return std::nullopt;
    char* path = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK) return std::nullopt;
    const std::string rewritten = path_of(std::string_view(path));
    curl_free(path);
    // The rewritten path is set back and the whole address is read out again, so curl writes the
    // scheme, host and path in its own normal form.
    if (curl_url_set(parsed.get(), CURLUPART_PATH, rewritten.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* text = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
    std::string normal(text);
    curl_free(text);
    return normal;
}

std::string format_limit(std::chrono::milliseconds limit) {
    // Whole seconds are printed as seconds, anything else as milliseconds: 60000 gives "60 s" and
    // 1500 gives "1500 ms".
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

}  // namespace

Error stalled_error(std::chrono::milliseconds stall_limit) {
    return make_error(ErrorKind::stalled, format_limit(stall_limit));
}

std::optional<std::string> normalized_url(std::string_view url) {
    return rewritten_url(
        url, [](std::string_view path) { return without_dot_segments(decode_escapes(path, is_unreserved)); });
}

std::optional<std::string> decoded_path_url(std::string_view url) {
    return rewritten_url(url, [](std::string_view path) {
        // Here "%2F" and "%5C" are decoded too and backslashes are read as slashes, so
        // "/a%2F..%2Fb" folds to "/b".
        std::string decoded = decode_escapes(path, [](char c) { return is_unreserved(c) || c == '/' || c == '\\'; });
        std::ranges::replace(decoded, '\\', '/');
        return without_dot_segments(decoded);
    });
}

// One transfer on the transport's thread: the easy handle and what its callbacks gather.
struct Running {
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    RequestConfig request;
    std::shared_ptr<TransferEvents> events;
    ResponseHead head;
    // Makes send_head fire only once, on the first body piece or at a successful end, whichever
    // comes first.
    bool head_sent = false;
    // Set when the reader refused a piece and curl paused; the loop then skips the stall check
    // until wants_data lets it resume the handle.
    bool waiting_for_reader = false;
    std::uint64_t body_sent = 0;
    Clock::time_point last_progress = Clock::now();
    // Set by target_allowed when a redirect leaves the scope; outcome reports it ahead of the
    // abort it caused.
    std::optional<std::string> refused_url;
    std::optional<Error> failure;
    char error[CURL_ERROR_SIZE] = {};

    void send_head() {
        if (head_sent) return;
        head_sent = true;
        // The status and effective URL are read only now, so they describe the last response after
        // any redirects.
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &head.status);
        char* url = nullptr;
        if (curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) head.url = url;
        events->on_head(std::move(head));
    }

    void header_line(std::string_view line) {
        last_progress = Clock::now();
        if (line.starts_with("HTTP/")) {
            // A new response begins (after a redirect or an interim answer): forget the last one.
            head.headers.clear();
            head.status_text.clear();
            // The status text is whatever follows the second space: "HTTP/1.1 404 Not Found" gives
            // "Not Found", while "HTTP/2 200" has no second space and leaves it empty.
            const auto code_start = line.find(' ');
            const auto text_start = code_start == std::string_view::npos ? code_start : line.find(' ', code_start + 1);
            if (text_start != std::string_view::npos)
                head.status_text = std::string(trimmed(line.substr(text_start + 1)));
            return;
        }
        const auto colon = line.find(':');
        // Lines without a colon, such as the empty line that ends the headers, and lines whose
        // name would be empty are skipped.
        if (colon == std::string_view::npos || colon == 0) return;
        head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
    }

    static size_t on_header(char* data, size_t size, size_t count, void* self) {
        static_cast<Running*>(self)->header_line(trimmed(std::string_view(data, size * count)));
        return size * count;
    }
    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        auto* running = static_cast<Running*>(self);
        // Returning the error value makes curl end the transfer, which outcome then reports as
        // cancelled.
        if (running->events->cancelled()) return CURL_WRITEFUNC_ERROR;
        running->send_head();
        // A refused piece is not lost: on pause curl keeps it and hands it over again once the
        // loop resumes the handle.
        if (!running->events->on_data(std::string_view(data, size * count))) {
            running->waiting_for_reader = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        running->last_progress = Clock::now();
        return size * count;
    }
    static size_t on_read(char* into, size_t size, size_t count, void* self) {
        auto* running = static_cast<Running*>(self);
        if (running->events->cancelled()) return CURL_READFUNC_ABORT;
        // Returning zero tells curl the upload is complete.
        if (!running->request.body) return 0;
        auto got = running->request.body->read(std::span(reinterpret_cast<std::uint8_t*>(into), size * count));
        if (!got) {
            running->failure = error_around(ErrorKind::body_unreadable, got.error());
            return CURL_READFUNC_ABORT;
        }
        running->body_sent += *got;
        const auto announced = running->request.body_size;
        // The body must match the size announced to curl: with 100 announced, an end after 80
        // bytes or a read that passes 100 aborts, and the error carries the announced size.
        if ((*got == 0 && running->body_sent < announced) || running->body_sent > announced) {
            running->failure = make_error(ErrorKind::body_size_mismatch, std::to_string(announced));
            return CURL_READFUNC_ABORT;
        }
        running->last_progress = Clock::now();
        return *got;
    }
    // A redirect may lead only where the page itself may send: checked before a connection is
    // opened for it and before a request goes out on one that is kept open.
    bool target_allowed() {
        // Without a predicate, every target is allowed.
        if (!request.redirect_allowed) return true;
        char* url = nullptr;
        curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &url);
        const std::string target = url != nullptr ? url : "";
        // The starting address was checked before the request was made, so only a different target
        // goes to the predicate.
        if (target == request.url) return true;
        if (request.redirect_allowed(target)) return true;
        refused_url = target;
        return false;
    }
    static curl_socket_t open_socket(void* self, curlsocktype, curl_sockaddr* address) {
        if (!static_cast<Running*>(self)->target_allowed()) return CURL_SOCKET_BAD;
        // SOCK_CLOEXEC keeps the socket from being inherited by programs the process starts.
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }
    static int before_request(void* self, char*, char*, int, int) {
        return static_cast<Running*>(self)->target_allowed() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
    }

    // False when the handle could not be made.
    bool set_up() {
        easy.reset(curl_easy_init());
        if (!easy) return false;
        CURL* e = easy.get();
        // curl adds headers of its own to a request with a body; the page's request carries only its own.
        bool has_content_type = false;
        auto add_header = [&](const std::string& line) {
            curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
            if (grown != nullptr) {
                // The list grows in place: what comes back is the head `headers` already owns.
                (void)headers.release();
                headers.reset(grown);
            }
        };
        for (const auto& [name, value] : request.headers) {
            if (same_name(name, "Content-Type")) has_content_type = true;
            // "Name;" is curl's form for a header with an empty value; "Name:" would drop it.
            add_header(value.empty() ? name + ";" : name + ": " + value);
        }
        // A header with nothing after the colon removes curl's own: "Expect:" stops Expect:
        // 100-continue before a body, and "Content-Type:" stops curl's default form type on a
        // POST.
        add_header("Expect:");
        if (!has_content_type) add_header("Content-Type:");

        curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects may also lead only to http or https, at most ten deep.
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
        // Keeps curl from using signals for name-lookup time-outs, as threaded use of libcurl
        // needs.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_PRIVATE, this);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Running::on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Running::on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Running::open_socket);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Running::before_request);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, this);

        // PUT and PATCH always send a body, an empty one when none is given; any request that has
        // a body source goes out as a POST, with its method overridden below.
        const bool sends_body =
            request.body != nullptr || request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
        if (request.method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (sends_body) {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 1024L * 1024);
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body ? request.body_size : 0));
            if (request.body) {
                curl_easy_setopt(e, CURLOPT_READFUNCTION, &Running::on_read);
                curl_easy_setopt(e, CURLOPT_READDATA, this);
            } else {
                // An empty POSTFIELDS gives an empty body and needs no read callback.
                curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
            }
        }
        // A custom method is set only when it differs from what curl would send itself: DELETE
        // without a body differs from GET and PUT differs from POST, while POST with a body and
        // plain GET need none.
        if (request.method != "HEAD" && request.method != (sends_body ? "POST" : "GET"))
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        return true;
    }

    std::optional<Error> outcome(CURLcode result) {
        // The order decides the reported cause: a refused redirect and a failed body read both
        // abort curl, so each is reported as itself rather than as a cancel or a transfer error.
        if (refused_url) return make_error(ErrorKind::url_not_in_scope, *refused_url);
        if (failure) return failure;
        if (events->cancelled() || result == CURLE_ABORTED_BY_CALLBACK) return make_error(ErrorKind::request_cancelled);
        // curl's error buffer is more specific than the text for the code, so it is used when
        // filled.
        if (result != CURLE_OK)
            return make_error(ErrorKind::transfer_failed,
                              error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(result)));
        // A successful transfer with no body never ran on_body, so the head is sent here, before
        // on_end.
        send_head();
        return std::nullopt;
    }
};

struct Transport::Loop {
    TransportSettings settings;
    CURLM* multi = nullptr;
    std::mutex mutex;
    // Filled by start from any thread under mutex and emptied by the loop thread.
    std::vector<std::unique_ptr<Running>> arriving;
    bool stopping = false;
    // Keyed by easy handle so that messages from curl_multi_info_read find their transfer; only
    // the loop thread touches it.
    std::map<CURL*, std::unique_ptr<Running>> running;
    std::thread thread;

    void end(CURL* easy, std::optional<Error> error) {
        auto it = running.find(easy);
        if (it == running.end()) return;
        std::unique_ptr<Running> done = std::move(it->second);
        running.erase(it);
        // The entry is erased and the handle taken off the multi before on_end; done, and with it
        // the easy handle, is destroyed only when this call returns.
        curl_multi_remove_handle(multi, easy);
        done->events->on_end(std::move(error));
    }

    void take_arrivals() {
        std::vector<std::unique_ptr<Running>> arrived;
        {
            std::lock_guard lock(mutex);
            // Swapped out under the lock so that set_up and adding handles run without holding the
            // lock against start.
            arrived.swap(arriving);
        }
        for (auto& transfer : arrived) {
            if (!transfer->set_up()) {
                transfer->events->on_end(make_error(ErrorKind::client_setup));
                continue;
            }
            CURL* easy = transfer->easy.get();
            // The stall clock starts when the transfer is added, not when start was called.
            transfer->last_progress = Clock::now();
            running.emplace(easy, std::move(transfer));
            curl_multi_add_handle(multi, easy);
        }
    }

    // Cancels, readers that made room, and transfers that stopped moving.
    void look_at_each() {
        const auto now = Clock::now();
        std::vector<std::pair<CURL*, std::optional<Error>>> ended;
        // Ends are gathered and applied after the loop because end erases from the map being
        // walked.
        for (auto& [easy, transfer] : running) {
            if (transfer->events->cancelled()) {
                ended.emplace_back(easy, make_error(ErrorKind::request_cancelled));
            } else if (transfer->waiting_for_reader) {
                if (!transfer->events->wants_data()) continue;
                transfer->waiting_for_reader = false;
                transfer->last_progress = now;
                curl_easy_pause(easy, CURLPAUSE_CONT);
            } else if (now - transfer->last_progress > settings.stall_limit) {
                ended.emplace_back(easy, stalled_error(settings.stall_limit));
            }
        }
        for (auto& [easy, error] : ended) end(easy, std::move(error));
    }

    void run() {
        for (;;) {
            take_arrivals();
            {
                std::lock_guard lock(mutex);
                // stopping is read under the same mutex that start and the destructor use.
                if (stopping) break;
            }
            int still_running = 0;
            curl_multi_perform(multi, &still_running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                auto it = running.find(message->easy_handle);
                if (it != running.end()) end(message->easy_handle, it->second->outcome(message->data.result));
            }
            look_at_each();
            // Woken at once for news; the time-out only paces the stall check.
            const auto pace = std::clamp<std::chrono::milliseconds>(
                settings.stall_limit / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
            curl_multi_poll(multi, nullptr, 0, running.empty() ? 60000 : static_cast<int>(pace.count()), nullptr);
        }
        while (!running.empty()) end(running.begin()->first, make_error(ErrorKind::request_cancelled));
        for (auto& transfer : arriving) transfer->events->on_end(make_error(ErrorKind::request_cancelled));
        arriving.clear();
    }
};

struct Transport::WakeLine {
    std::mutex mutex;
    CURLM* multi = nullptr;  // none once the transport has gone

    void wake() {
        std::lock_guard lock(mutex);
        // The mutex keeps the handle from being cleaned up between the null check and the wakeup.
        if (multi != nullptr) curl_multi_wakeup(multi);
    }
};

Transport::Transport(TransportSettings settings)
    : loop_(std::make_unique<Loop>()), wake_line_(std::make_shared<WakeLine>()) {
    init_curl_once();
    loop_->settings = settings;
    loop_->multi = curl_multi_init();
    wake_line_->multi = loop_->multi;
    // The thread gets the raw Loop, and the destructor joins it before loop_ goes away.
    loop_->thread = std::thread([loop = loop_.get()] { loop->run(); });
}

Transport::~Transport() {
    {
        std::lock_guard lock(loop_->mutex);
        loop_->stopping = true;
    }
    // Wakes the poll so the loop sees stopping at once, without waiting out its time-out.
    curl_multi_wakeup(loop_->multi);
    loop_->thread.join();
    {
        std::lock_guard lock(wake_line_->mutex);
        // Cleared after the join and before cleanup, so a waker that is still held does nothing
        // rather than wake a freed handle.
        wake_line_->multi = nullptr;
    }
    curl_multi_cleanup(loop_->multi);
}

void Transport::start(RequestConfig request, std::shared_ptr<TransferEvents> events) {
    auto transfer = std::make_unique<Running>();
    transfer->request = std::move(request);
    transfer->events = std::move(events);
    {
        std::lock_guard lock(loop_->mutex);
        loop_->arriving.push_back(std::move(transfer));
    }
    // The wakeup makes the loop take the new transfer without waiting out its poll.
    curl_multi_wakeup(loop_->multi);
}

std::function<void()> Transport::waker() const {
    // Captures the shared WakeLine by value; the Transport itself is not captured.
    return [line = wake_line_] { line->wake(); };
}

}  // namespace shell::plugins
