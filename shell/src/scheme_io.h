// Reading a custom-scheme request and answering it.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webshell/call.h"
#include "webshell/glib_ptr.h"

namespace webshell::detail {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Answers the request with a complete response; takes the body without copying it.
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    const HeaderList& headers, Bytes body);

Headers request_headers(WebKitURISchemeRequest* request);
// The whole request body (empty when there is none), or `too_long` as soon as it passes
// `limit` bytes: no more than that is ever read.
zarto::Result<Bytes> request_body(WebKitURISchemeRequest* request, std::size_t limit, std::string_view too_long);
// The same in two steps: the stream is taken on the main thread, like every call into
// WebKit; only reading it may happen on another thread.
GObjectPtr<GInputStream> request_body_stream(WebKitURISchemeRequest* request);
zarto::Result<Bytes> read_body(GInputStream* stream, std::size_t limit, std::string_view too_long);

}  // namespace webshell::detail
