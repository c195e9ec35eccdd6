// The program's choice of proxy from the environment.
#include "zarto/http_proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Each row builds a fake environment and checks which proxy and no_proxy values proxy_settings
// picks; the rows fix the order ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY,
// http_proxy.
TEST(ProxySettings, TakesTheFirstUsableVariableInTheProgramsOrder) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string proxy;
    std::string no_proxy;
  };
  const Case cases[] = {
      {"nothing set", {}, "", ""},
      {"ALL_PROXY first",
       {{"ALL_PROXY", "http://a:1"}, {"all_proxy", "http://b:1"}, {"HTTP_PROXY", "http://c:1"}},
       "http://a:1",
       ""},
      {"lower-case all_proxy", {{"all_proxy", "http://b:1"}, {"HTTPS_PROXY", "http://c:1"}}, "http://b:1", ""},
      {"HTTPS_PROXY before HTTP_PROXY",
       {{"HTTP_PROXY", "http://d:1"}, {"HTTPS_PROXY", "http://c:1"}},
       "http://c:1",
       ""},
      {"https_proxy before HTTP_PROXY",
       {{"HTTP_PROXY", "http://d:1"}, {"https_proxy", "http://c:1"}},
       "http://c:1",
       ""},
      {"upper-case HTTP_PROXY", {{"HTTP_PROXY", "http://d:1"}, {"http_proxy", "http://e:1"}}, "http://d:1", ""},
      {"lower-case http_proxy", {{"http_proxy", "http://e:1"}}, "http://e:1", ""},
      {"empty passed over", {{"ALL_PROXY", ""}, {"HTTP_PROXY", "http://d:1"}}, "http://d:1", ""},
      {"unknown scheme passed over", {{"ALL_PROXY", "ftp://x:1"}, {"http_proxy", "http://e:1"}}, "http://e:1", ""},
      {"no host passed over", {{"ALL_PROXY", "http://"}, {"http_proxy", "http://e:1"}}, "http://e:1", ""},
      {"without a scheme", {{"HTTPS_PROXY", "proxy.example:3128"}}, "proxy.example:3128", ""},
      {"socks", {{"ALL_PROXY", "socks5h://s:1080"}}, "socks5h://s:1080", ""},
      {"NO_PROXY before no_proxy", {{"NO_PROXY", "a.example"}, {"no_proxy", "b.example"}}, "", "a.example"},
      {"no_proxy alone", {{"no_proxy", "b.example,.c.example"}}, "", "b.example,.c.example"},
      // An empty NO_PROXY is a choice (no host exempted), not a reason to read no_proxy.
      {"empty NO_PROXY before no_proxy", {{"NO_PROXY", ""}, {"no_proxy", "b.example"}}, "", ""},
  };
  for (const auto& c : cases) {
    // The lookup replaces getenv, so the real environment is never read; an absent key gives
    // nullopt, which differs from a present empty value.
    auto settings = http::proxy_settings([&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    // The row's name is streamed into each failure so the failing case can be told apart.
    EXPECT_EQ(settings.proxy, c.proxy) << c.name;
    EXPECT_EQ(settings.no_proxy, c.no_proxy) << c.name;
  }
}

}  // namespace
