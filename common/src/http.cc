#include "zarto/http.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "curl_handles.h"
#include "zarto/trust_roots.h"

namespace http {

namespace {

constexpr long kMaxRedirects = 10;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_spaces_and_tabs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// What the callbacks learn and decide while libcurl runs one exchange.
struct Transfer {
  Transfer(const Request& r, CURL* c) : request(r), curl(c) {}
  const Request& request;
  CURL* curl;
  Head head;  // of the response being received; the final one once `head_complete`
  bool location_seen = false;
  bool downgrade = false;   // the location goes from https to plain http
  bool redirected = false;  // a response named a location to go on to
  bool head_complete = false;
  bool stopped_after_head = false;  // the caller did not want the body
  std::optional<Failure> failure;   // set when a callback ends the exchange
  std::string body;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  if (t.head_complete) return length;  // trailers
  if (line.starts_with("HTTP/")) {
    // A new response begins: an interim one, a redirect or the final one.
    t.head = Head{};
    t.location_seen = false;
    t.downgrade = false;
    return length;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return length;  // 1xx: the real response follows
    // libcurl follows every 3xx that names a location (up to the redirect limit, which
    // it reports itself); such a response is not the final one.
    if (code >= 300 && code < 400 && t.location_seen) {
      t.redirected = true;
      if (!t.request.follow_redirects) {
        t.failure = Failure{Stage::asking, "the server answered with a redirect (HTTP status " + std::to_string(code) +
                                               "), which this request does not follow"};
        return 0;
      }
      if (t.downgrade) {
        t.failure = Failure{Stage::asking, "a redirect led away from https"};
        return 0;
      }
      return length;
    }
    t.head.status = code;
    t.head_complete = true;
    if (code >= 400 && code <= 599) {
      t.failure = Failure{Stage::asking, "the server answered with HTTP status " + std::to_string(code)};
      return 0;
    }
    if (t.request.check_head) {
      if (auto refusal = t.request.check_head(t.head)) {
        t.failure = Failure{Stage::refused, std::move(*refusal)};
        return 0;
      }
    }
    if (!t.request.read_body) {
      t.stopped_after_head = true;
      return 0;
    }
    return length;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  value = trim_spaces_and_tabs(value);
  if (equals_ignoring_case(name, "content-type") && !t.head.content_type) t.head.content_type = std::string(value);
  if (equals_ignoring_case(name, "location") && !value.empty() && !t.location_seen) {
    t.location_seen = true;
    // Checked for every hop, as a chain may pass from http to https and back.
    char* current = nullptr;
    curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &current);
    t.downgrade = current && std::string_view(current).starts_with("https:") && value.size() >= 5 &&
                  equals_ignoring_case(value.substr(0, 5), "http:");
  }
  return length;
}

Failure too_long(const Request& request) {
  return Failure{Stage::reading, "the reply body is longer than " + std::to_string(request.body_limit) + " bytes"};
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!t.head_complete) return length;  // not the final response's body
  if (length > t.request.body_limit - t.body.size()) {
    t.failure = too_long(t.request);
    return 0;
  }
  t.body.append(data, length);
  return length;
}

// Puts the program's roots, parsed once for the process, in place of whatever libcurl set up.
CURLcode use_trust_store(CURL*, void* ssl_context, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// Sets one option; every option used here takes its value unchanged.
template <class T>
bool set(CURL* curl, CURLoption option, T value) {
  return curl_easy_setopt(curl, option, value) == CURLE_OK;
}

}  // namespace

void initialise() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Usage events post from detached threads that may still run when the program exits:
    // OpenSSL must not tear itself down at exit under them, and libcurl's global state is
    // never cleaned up for the same reason.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

Outcome exchange(const Request& request) {
  initialise();
  CurlHandle handle(curl_easy_init());
  if (!handle) return Failure{Stage::asking, "the HTTP client could not be created"};
  CURL* curl = handle.get();
  Transfer transfer(request, curl);
  char error_text[CURL_ERROR_SIZE] = {};

  const bool secure = request.url.starts_with("https://");
  const X509StorePtr store = trust_store();
  const ProxySettings proxy = request.proxy ? *request.proxy : proxy_settings_from_environment();
  // The roots as text only for a TLS proxy, which libcurl reads them for.
  const std::string proxy_roots =
      equals_ignoring_case(std::string_view(proxy.proxy).substr(0, 8), "https://") ? trust_roots_pem() : std::string();
  curl_blob proxy_roots_blob{const_cast<char*>(proxy_roots.data()), proxy_roots.size(), CURL_BLOB_COPY};

  HeaderList headers;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return Failure{Stage::asking, "the HTTP client could not be created"};
    (void)headers.release();
    headers.reset(next);
  }

  bool ok = set(curl, CURLOPT_URL, request.url.c_str()) && set(curl, CURLOPT_NOSIGNAL, 1L) &&
            set(curl, CURLOPT_ERRORBUFFER, error_text) &&
            set(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count())) &&
            set(curl, CURLOPT_PROTOCOLS_STR, "http,https") &&
            // Redirects stay on http and https; a step from https down to http is
            // refused by on_header, and from an https start libcurl refuses it too.
            set(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https") &&
            set(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
            set(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L) &&
            set(curl, CURLOPT_MAXREDIRS, kMaxRedirects) &&
            // Only the built-in roots: no CA file or folder of the system.
            set(curl, CURLOPT_CAINFO, static_cast<const char*>(nullptr)) &&
            set(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr)) &&
            set(curl, CURLOPT_SSL_CTX_FUNCTION, use_trust_store) && set(curl, CURLOPT_SSL_CTX_DATA, store.get()) &&
            set(curl, CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr)) &&
            set(curl, CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr)) &&
            (proxy_roots.empty() || set(curl, CURLOPT_PROXY_CAINFO_BLOB, &proxy_roots_blob)) &&
            // Always set, so that libcurl does not read the environment its own way.
            set(curl, CURLOPT_PROXY, proxy.proxy.c_str()) && set(curl, CURLOPT_NOPROXY, proxy.no_proxy.c_str()) &&
            set(curl, CURLOPT_HEADERFUNCTION, on_header) && set(curl, CURLOPT_HEADERDATA, &transfer) &&
            set(curl, CURLOPT_WRITEFUNCTION, on_body) && set(curl, CURLOPT_WRITEDATA, &transfer) &&
            (!headers || set(curl, CURLOPT_HTTPHEADER, headers.get()));
  if (ok && request.method == "POST") {
    ok = set(curl, CURLOPT_POST, 1L) &&
         set(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) &&
         set(curl, CURLOPT_POSTFIELDS, request.body.data());
  } else if (ok && request.method != "GET") {
    ok = set(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!ok) return Failure{Stage::asking, "the HTTP client could not be set up"};

  CURLcode code = curl_easy_perform(curl);
  if (transfer.stopped_after_head) return Reply{std::move(transfer.head), {}};
  if (transfer.failure) return std::move(*transfer.failure);
  if (code != CURLE_OK) {
    std::string description = error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code);
    if (code == CURLE_UNSUPPORTED_PROTOCOL && transfer.redirected)
      description = secure ? "a redirect led away from https" : "a redirect led to a scheme other than http or https";
    return Failure{transfer.head_complete ? Stage::reading : Stage::asking, std::move(description)};
  }
  if (!transfer.head_complete) return Failure{Stage::asking, "the server sent no reply"};
  return Reply{std::move(transfer.head), std::move(transfer.body)};
}

}  // namespace http
