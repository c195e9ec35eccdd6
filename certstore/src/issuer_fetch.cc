/*
 * Wraps the HTTP core's exchange in a GET that refuses any address other than http or https and
 * passes the caller's size and time bounds through. Allowance::left turns one shared deadline into
 * the time a single fetch may still take.
 */
#include "issuer_fetch.h"

#include <strings.h>

#include <algorithm>

#include "zarto/http.h"

namespace certstore::fetch {

bool is_fetchable(const std::string& url) {
  return strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
}

zarto::Result<Bytes> get(const std::string& url, const Limits& limits) {
  if (!is_fetchable(url)) return zarto::fail("only http and https addresses are fetched");
  http::Request request;
  request.url = url;
  request.time_limit = limits.time;
  request.body_limit = limits.max_bytes;
  http::Outcome outcome = http::exchange(request);
  if (auto* failure = std::get_if<http::Failure>(&outcome)) return zarto::fail(std::move(failure->description));
  const std::string& body = std::get<http::Reply>(outcome).body;
  return Bytes(body.begin(), body.end());
}

std::chrono::milliseconds Allowance::left(std::chrono::milliseconds cap) const {
  const auto now = std::chrono::steady_clock::now();
  if (now >= end_) return std::chrono::milliseconds{0};
  // Rounds the remainder up, so 0.4 ms left gives 1 ms rather than a zero that callers read as
  // spent. With a 10 s cap and 3 s left, this returns 3 s.
  return std::min(cap, std::chrono::ceil<std::chrono::milliseconds>(end_ - now));
}

}  // namespace certstore::fetch
