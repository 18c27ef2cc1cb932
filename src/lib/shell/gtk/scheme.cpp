/*
 * Answers the web view's requests for the program's own scheme from the in-memory page table. The
 * request path picks a PageFile, its Brotli data is decompressed on every request, and the bytes
 * go back with status 200 and a MIME type taken from the file's extension. register_page_scheme
 * passes the configuration itself to WebKit as the handler's user data, with no destroy callback.
 */
#include "shell/gtk/scheme.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/gtk/gobject_ptr.hpp"

namespace sweepwell::shell::gtk {

namespace {

void serve(WebKitURISchemeRequest* request, gpointer data) {
    // data is the AppConfig pointer given at registration. A missing path is treated as empty,
    // which find_page_file maps to index.html.
    const auto* config = static_cast<const AppConfig*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const PageFile* file = find_page_file(config->page_files, path ? path : "");
    std::optional<std::string> body = file ? decompress(*file) : std::nullopt;
    // Reached when the table has no index.html or the stored stream fails to decompress; the
    // request then finishes with a not-found error.
    if (!body) {
        g_error_ptr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file for %s", path ? path : ""));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The text is moved to the heap so the GBytes can point at its buffer without copying it. The
    // free function deletes the string once the last reference to the bytes is dropped.
    auto* owned = new std::string(std::move(*body));
    g_bytes_ptr bytes(g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                 [](gpointer text) { delete static_cast<std::string*>(text); },
                                                 owned));
    auto stream = g_object_ptr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = g_object_ptr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    const std::string type(mime_type_for(file->path));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    // Without explicit headers fetch() sees no Content-Type at all.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(g_bytes_get_size(bytes.get())).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const AppConfig& config) {
    // The const_cast only fits the gpointer parameter; serve reads the configuration as const and
    // nothing frees it, because the destroy callback is null.
    webkit_web_context_register_uri_scheme(context, config.scheme.c_str(), &serve,
                                           const_cast<AppConfig*>(&config), nullptr);
    // A secure origin with CORS, so the page is a secure context and may fetch its own files.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, config.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config.scheme.c_str());
}

}  // namespace sweepwell::shell::gtk
