#include "transfer.h"

#include <curl/curl.h>

#include <sys/socket.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace shell::plugins {
namespace {

void init_curl_once() {
    static std::once_flag once;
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

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Collects the head of the response as it arrives and hands on body data.
struct Transfer {
    CURL* easy;
    TransferEvents& events;
    const RequestConfig& request;
    ResponseHead head;
    bool head_sent = false;
    std::optional<std::string> refused_url;

    void send_head() {
        if (head_sent) return;
        head_sent = true;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
        char* url = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) head.url = url;
        events.on_head(std::move(head));
    }

    void header_line(std::string_view line) {
        if (line.starts_with("HTTP/")) {
            // A new response begins (after a redirect or an interim answer): forget the last one.
            head.headers.clear();
            head.status_text.clear();
            const auto code_start = line.find(' ');
            const auto text_start = code_start == std::string_view::npos ? code_start : line.find(' ', code_start + 1);
            if (text_start != std::string_view::npos) head.status_text = std::string(trimmed(line.substr(text_start + 1)));
            return;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return;
        head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
    }

    static size_t on_header(char* data, size_t size, size_t count, void* self) {
        static_cast<Transfer*>(self)->header_line(trimmed(std::string_view(data, size * count)));
        return size * count;
    }
    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        if (transfer->events.cancelled()) return CURL_WRITEFUNC_ERROR;
        transfer->send_head();
        transfer->events.on_data(std::string_view(data, size * count));
        return size * count;
    }
    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Transfer*>(self)->events.cancelled() ? 1 : 0;
    }
    // A redirect may lead only where the page itself may send: checked before a connection is
    // opened for it and before a request goes out on one that is kept open.
    bool target_allowed() {
        if (!request.redirect_allowed) return true;
        char* url = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
        const std::string target = url != nullptr ? url : "";
        if (target == request.url) return true;
        if (const auto normal = normalized_url(target); normal && request.redirect_allowed(*normal)) return true;
        refused_url = target;
        return false;
    }
    static curl_socket_t open_socket(void* self, curlsocktype, curl_sockaddr* address) {
        if (!static_cast<Transfer*>(self)->target_allowed()) return CURL_SOCKET_BAD;
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }
    static int before_request(void* self, char*, char*, int, int) {
        return static_cast<Transfer*>(self)->target_allowed() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
    }
};

}  // namespace

std::optional<std::string> normalized_url(std::string_view url) {
    init_curl_once();
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* scheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
    const bool web = std::string_view(scheme) == "http" || std::string_view(scheme) == "https";
    curl_free(scheme);
    if (!web) return std::nullopt;
    char* text = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
    std::string normal(text);
    curl_free(text);
    return normal;
}

void run_transfer(const RequestConfig& request, TransferEvents& events) {
    init_curl_once();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return events.on_end("the HTTP client could not be set up");
    CURL* e = easy.get();
    Transfer transfer{e, events, request, {}, false, std::nullopt};
    char error[CURL_ERROR_SIZE] = {};

    // curl adds headers of its own to a request with a body; the page's request carries only its own.
    bool has_content_type = false;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add_header = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown != nullptr) {
            headers.release();
            headers.reset(grown);
        }
    };
    for (const auto& [name, value] : request.headers) {
        if (same_name(name, "Content-Type")) has_content_type = true;
        // "Name;" is curl's form for a header with an empty value; "Name:" would drop it.
        add_header(value.empty() ? name + ";" : name + ": " + value);
    }
    add_header("Expect:");
    if (!has_content_type) add_header("Content-Type:");

    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Transfer::open_socket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::before_request);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &transfer);

    if (request.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
               request.method == "PATCH") {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
    }
    if (request.method != "GET" && request.method != "HEAD" && request.method != "POST")
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());

    const CURLcode result = curl_easy_perform(e);
    if (transfer.refused_url) return events.on_end(url_not_in_scope + *transfer.refused_url);
    if (result == CURLE_ABORTED_BY_CALLBACK || (result == CURLE_WRITE_ERROR && events.cancelled()))
        return events.on_end(request_cancelled);
    if (result != CURLE_OK) return events.on_end(error[0] != '\0' ? std::string(error) : curl_easy_strerror(result));
    transfer.send_head();
    events.on_end(std::nullopt);
}

}  // namespace shell::plugins
