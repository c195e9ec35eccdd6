// Which proxy every HTTP client of the program uses (the network services and the keychain
// library's fetch of intermediates). libcurl's own reading of the environment differs (it
// ignores upper-case HTTP_PROXY and prefers the scheme's variable over ALL_PROXY), so the
// choice is made here and given to libcurl explicitly, as CURLOPT_PROXY and CURLOPT_NOPROXY.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace http {

struct ProxySettings {
  std::string proxy;     // empty: connect directly
  std::string no_proxy;  // hosts that never go through the proxy, in libcurl's list form
};

// Looks an environment variable up; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The first usable value of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY,
// http_proxy, whatever the scheme of the request; and NO_PROXY (else no_proxy). Usable: a
// URL of a proxy scheme libcurl knows (http, https, socks4, socks4a, socks5, socks5h;
// without a scheme, http) with a host. Unset, empty and unusable values are passed over.
ProxySettings proxy_settings(const EnvLookup& lookup);

// proxy_settings over the process environment.
ProxySettings proxy_settings_from_environment();

}  // namespace http
