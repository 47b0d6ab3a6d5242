#include "page_scheme.h"

#include <string>

#include "detail/page_request.h"

namespace shell::gtk {
namespace {

void answer(WebKitURISchemeRequest* request, gpointer files) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    detail::PageResponse response;
    // Only the one host of the origin is served; the path arrives percent-encoded.
    if (uri != nullptr && detail::is_local_page(uri)) {
        gchar* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), "/");
        if (path != nullptr) {
            response = detail::serve_page(*static_cast<const PageFiles*>(files), path);
            g_free(path);
        }
    }
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* reply =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
    // The MIME type alone; a charset parameter travels in the header so the page decodes as written.
    const std::string& type = response.content_type;
    webkit_uri_scheme_response_set_content_type(reply, type.substr(0, type.find(';')).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(reply, headers);
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const PageFiles& files) {
    const std::string scheme(detail::page_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer,
                                           const_cast<PageFiles*>(&files), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace shell::gtk
