#include "scheme_io.h"

#include <algorithm>
#include <memory>

#include "large_buffer.h"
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
  GBytesPtr bytes(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, owned));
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
      [](const char* name, const char* value, gpointer data) { static_cast<Headers*>(data)->add(name, value); }, &out);
  return out;
}

GObjectPtr<GInputStream> request_body_stream(WebKitURISchemeRequest* request) {
  // Owned: the getter hands over a new reference.
  return GObjectPtr<GInputStream>(webkit_uri_scheme_request_get_http_body(request));
}

zarto::Result<Bytes> request_body(WebKitURISchemeRequest* request, std::size_t limit, std::string_view too_long) {
  return read_body(request_body_stream(request).get(), limit, too_long);
}

zarto::Result<Bytes> read_body(GInputStream* stream, std::size_t limit, std::string_view too_long) {
  Bytes out;
  if (!stream) return out;
  // The length is not known in advance: read into uninitialised chunks and join them once,
  // so a large body is neither zero-filled nor moved more than once. At most one byte past
  // the limit is asked for, to learn that there is more.
  constexpr std::size_t kChunk = 4 << 20;
  std::vector<std::pair<std::unique_ptr<std::uint8_t[]>, std::size_t>> chunks;
  std::size_t total = 0;
  for (;;) {
    const std::size_t want = limit - total < kChunk ? limit - total + 1 : kChunk;
    auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(want);
    advise_huge_pages(chunk.get(), want);
    GError* raw_error = nullptr;
    gsize n = 0;
    gboolean ok = g_input_stream_read_all(stream, chunk.get(), want, &n, nullptr, &raw_error);
    GErrorPtr error(raw_error);
    if (!ok) return zarto::fail(std::string("reading the call's body failed: ") + error->message);
    if (n > 0) chunks.emplace_back(std::move(chunk), n);
    total += n;
    if (total > limit) return zarto::fail(std::string(too_long));
    if (n < want) break;
  }
  out = reserved_bytes(total);
  for (const auto& [data, size] : chunks) out.insert(out.end(), data.get(), data.get() + size);
  return out;
}

}  // namespace webshell::detail
