#include "issuer_fetch.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <memory>
#include <mutex>
#include <strings.h>

#include "zarto/http_proxy.h"

namespace certstore::fetch {
namespace {

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlPtr = std::unique_ptr<CURL, CurlFree>;

constexpr const char* kSchemes = "http,https";
constexpr long kMaxRedirects = 3;
constexpr long kFirstFailedStatus = 400;

struct Body {
  Bytes bytes;
  std::size_t limit;
  bool too_large = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (body->bytes.size() + n > body->limit) {
    body->too_large = true;
    return 0;  // makes libcurl stop with a write error
  }
  body->bytes.insert(body->bytes.end(), data, data + n);
  return n;
}

}  // namespace

bool is_fetchable(const std::string& url) {
  return strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
}

zarto::Result<Bytes> get(const std::string& url, const Limits& limits) {
  if (!is_fetchable(url)) return zarto::fail("only http and https addresses are fetched");
  static std::once_flag global;
  std::call_once(global, [] {
    // Pool threads may still run at exit: OpenSSL must not tear itself down under them.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
  CurlPtr curl(curl_easy_init());
  if (!curl) return zarto::fail("the HTTP client could not be created");
  Body body{{}, limits.max_bytes};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  const http::ProxySettings proxy = http::proxy_settings_from_environment();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, kSchemes);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, kSchemes);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.time.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Always set, so that libcurl does not read the environment its own way.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.proxy.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  CURLcode rc = curl_easy_perform(c);
  // A declared length over the limit stops libcurl before the body; a body that grows
  // past it stops the write callback.
  if (body.too_large || rc == CURLE_FILESIZE_EXCEEDED) return zarto::fail("the reply is larger than " + std::to_string(limits.max_bytes) + " bytes");
  if (rc != CURLE_OK) return zarto::fail(*error ? error : curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status >= kFirstFailedStatus) return zarto::fail("the server answered with status " + std::to_string(status));
  return std::move(body.bytes);
}

}  // namespace certstore::fetch
