#include "page_scheme.h"

#include <string>

#include "detail/answer_bytes.h"
#include "detail/page_request.h"
#include "glib_holder.h"
#include "shell/request_bodies.h"
#include "stream_body.h"

namespace shell::gtk {
namespace {

// Bytes a command answered, fetched once by the page's bridge.
detail::PageResponse answer_bytes_response(std::string_view name) {
    auto bytes = detail::answer_bytes().take(name);
    if (!bytes) return detail::PageResponse{};
    return detail::PageResponse{200, "application/octet-stream", std::move(*bytes)};
}

// A body the page posts for a call that follows: only the stream is kept here, its bytes are read
// later on the thread that sends them on, so the main thread never holds them.
detail::PageResponse take_request_body(WebKitURISchemeRequest* request, std::string_view name) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (name.empty() || method == nullptr || std::string_view(method) != "POST")
        return detail::PageResponse{405, "text/plain", {}};
    const Held<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
    request_bodies().put(std::string(name), gtk::stream_body(body.get()));
    return detail::PageResponse{200, "text/plain", {}};
}

void answer(WebKitURISchemeRequest* request, gpointer files) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    detail::PageResponse response;
    // Only the one host of the origin is served; the path arrives percent-encoded.
    if (uri != nullptr && detail::is_local_page(uri)) {
        const HeldText path(g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), "/"));
        if (path) {
            const std::string_view decoded(path.get());
            if (decoded.starts_with(detail::answer_bytes_path))
                response = answer_bytes_response(decoded.substr(detail::answer_bytes_path.size()));
            else if (decoded.starts_with(request_body_path))
                response = take_request_body(request, decoded.substr(request_body_path.size()));
            else response = detail::serve_page(*static_cast<const PageFiles*>(files), path.get());
        }
    }
    // The body moves into the stream whole; a large answer is not copied again.
    auto* body = new Bytes(std::move(response.body));
    const HeldBytes bytes(g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer held) { delete static_cast<Bytes*>(held); }, body));
    const Held<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    const Held<WebKitURISchemeResponse> held_reply(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    WebKitURISchemeResponse* reply = held_reply.get();
    webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
    // The MIME type alone; a charset parameter travels in the header so the page decodes as written.
    const std::string& type = response.content_type;
    webkit_uri_scheme_response_set_content_type(reply, type.substr(0, type.find(';')).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(reply, headers);
    webkit_uri_scheme_request_finish_with_response(request, reply);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const PageFiles& files) {
    const std::string scheme(detail::page_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer, const_cast<PageFiles*>(&files), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace shell::gtk
