#include "scheme_io.h"

#include <algorithm>
#include <cstdlib>

#include "webshell/glib_ptr.h"

namespace webshell::detail {

namespace {

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Error";
  }
}

}  // namespace

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    const HeaderList& headers, Bytes body) {
  auto* owned = new Bytes(std::move(body));
  GBytesPtr bytes(g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<Bytes*>(p); }, owned));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason_phrase(status));
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  // The content type must also be a header: WebKit does not add it, and module scripts and
  // workers are refused under nosniff without it.
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(soup_headers, "Content-Type", content_type.c_str());
  for (const auto& [name, value] : headers) soup_message_headers_replace(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

Headers request_headers(WebKitURISchemeRequest* request) {
  Headers out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return out;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char* value, gpointer data) { static_cast<Headers*>(data)->add(name, value); },
      &out);
  return out;
}

zarto::Result<Bytes> request_body(WebKitURISchemeRequest* request, const Headers& headers) {
  // Owned: the getter hands over a new reference.
  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  Bytes out;
  if (!stream) return out;
  constexpr std::size_t kChunk = 1 << 20;
  std::size_t expected = 0;
  if (auto length = headers.get("Content-Length")) expected = std::strtoull(length->c_str(), nullptr, 10);
  // A wrong length costs only a reallocation: the stream decides where the body ends.
  out.resize(std::min<std::size_t>(expected, std::size_t{1} << 31) + kChunk);
  std::size_t used = 0;
  for (;;) {
    if (out.size() - used < kChunk) out.resize(out.size() * 2);
    GError* raw_error = nullptr;
    gssize n = g_input_stream_read(stream.get(), out.data() + used, out.size() - used, nullptr, &raw_error);
    GErrorPtr error(raw_error);
    if (n < 0) return zarto::fail(std::string("reading the call's body failed: ") + error->message);
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return out;
}

}  // namespace webshell::detail
