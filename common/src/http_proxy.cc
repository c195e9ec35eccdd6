/*
 * Picks the proxy by trying environment variables in a fixed order and keeping the first value
 * that libcurl's URL parser accepts with a known proxy scheme and a host; the no-proxy list is
 * passed through unchecked.
 */
#include "zarto/http_proxy.h"

#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "curl_handles.h"

namespace http {

namespace {

bool has_scheme(std::string_view value) { return value.find("://") != std::string_view::npos; }

bool usable_proxy(const std::string& value) {
  if (value.empty()) return false;
  UrlHandle url(curl_url());
  if (!url) return false;
  // A value without a scheme means an HTTP proxy, as libcurl reads it.
  std::string text = has_scheme(value) ? value : "http://" + value;
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  char* raw = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return false;
  CurlText scheme(raw);
  // Cleared before reuse, since scheme now owns the text it pointed to.
  raw = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) return false;
  CurlText host(raw);
  if (!host || host.get()[0] == '\0') return false;
  static constexpr std::array<std::string_view, 6> kSchemes = {"http",    "https",  "socks4",
                                                               "socks4a", "socks5", "socks5h"};
  for (auto s : kSchemes)
    if (s == scheme.get()) return true;
  return false;
}

}  // namespace

ProxySettings proxy_settings(const EnvLookup& lookup) {
  static constexpr std::array<std::string_view, 6> kProxyNames = {"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                                                                  "https_proxy", "HTTP_PROXY", "http_proxy"};
  ProxySettings settings;
  for (auto name : kProxyNames) {
    auto value = lookup(name);
    if (value && usable_proxy(*value)) {
      settings.proxy = *value;
      break;
    }
  }
  // A NO_PROXY that is set, even to an empty string, wins over no_proxy; unlike the proxy
  // variables, its value is not checked.
  if (auto value = lookup("NO_PROXY"))
    settings.no_proxy = *value;
  else if (auto lower = lookup("no_proxy"))
    settings.no_proxy = *lower;
  return settings;
}

ProxySettings proxy_settings_from_environment() {
  return proxy_settings([](std::string_view name) -> std::optional<std::string> {
    // getenv's pointer is copied at once into a std::string.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace http
