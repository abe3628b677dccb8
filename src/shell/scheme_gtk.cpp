// Serving the embedded front end under the shell's own scheme.
#include <libsoup/soup.h>

#include "shell/assets.h"
#include "shell/shell_gtk.h"

namespace zolt::shell {

// Every path ends the request exactly once, either through fail or with the response at the end,
// because the page waits until it is finished. The data pointer is the shell passed at scheme
// registration.
void GtkShell::serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  std::string_view uri(webkit_uri_scheme_request_get_uri(request));
  std::string origin(kOrigin);
  auto fail = [&](const char* why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  if (!uri.starts_with(origin) || (uri.size() > origin.size() && uri[origin.size()] != '/' &&
                                   uri[origin.size()] != '?' && uri[origin.size()] != '#'))
    return fail("asset not found");
  auto path = resolve_asset_path(uri.substr(origin.size()),
                                 [self](std::string_view p) { return self->assets_->contains(p); });
  if (!path) return fail("asset not found");
  std::optional<std::string> bytes = self->assets_->get(*path);
  if (!bytes) return fail("asset could not be read");

  auto size = static_cast<gint64>(bytes->size());
  // The bytes move to a heap string that the GBytes frees through its callback, so the asset is
  // not copied again. The stream holds its own reference, which lets the local one be dropped
  // straight away.
  auto* owned = new std::string(std::move(*bytes));
  GBytes* content = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(content));
  g_bytes_unref(content);
  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  std::string mime(mime_type(*path));
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  // Only names ending in ".html" carry the policy, as it governs the document that loads the other
  // assets.
  if (path->ends_with(".html"))
    soup_message_headers_append(headers, "Content-Security-Policy", self->policy_text_.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace zolt::shell
