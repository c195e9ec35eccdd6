// The HTTP layer's choice of proxy, and requests through a recording proxy.
#include "http.h"

#include <gtest/gtest.h>

#include <map>

#include "env_guard.h"
#include "http_proxy.h"
#include "test_server.h"
#include "trusted_pki.h"

namespace {

using namespace testing_support;

// Each case is a fake environment plus the proxy and no_proxy strings proxy_settings must return.
// Together the cases fix the order ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY,
// http_proxy. A value that is empty, has an unknown scheme such as ftp, or has a scheme but no
// host is passed over for the next one. A value with no scheme, or a socks5h one, is returned as
// written. NO_PROXY is taken before no_proxy.
TEST(ProxySettings, TakesTheFirstUsableVariableInTheProgramsOrder) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string proxy;
    std::string no_proxy;
  };
  const Case cases[] = {
      {"nothing set", {}, "", ""},
      {"ALL_PROXY first", {{"ALL_PROXY", "http://a:1"}, {"all_proxy", "http://b:1"}, {"HTTP_PROXY", "http://c:1"}}, "http://a:1", ""},
      {"lower-case all_proxy", {{"all_proxy", "http://b:1"}, {"HTTPS_PROXY", "http://c:1"}}, "http://b:1", ""},
      {"HTTPS_PROXY before HTTP_PROXY", {{"HTTP_PROXY", "http://d:1"}, {"HTTPS_PROXY", "http://c:1"}}, "http://c:1", ""},
      {"https_proxy before HTTP_PROXY", {{"HTTP_PROXY", "http://d:1"}, {"https_proxy", "http://c:1"}}, "http://c:1", ""},
      {"upper-case HTTP_PROXY", {{"HTTP_PROXY", "http://d:1"}, {"http_proxy", "http://e:1"}}, "http://d:1", ""},
      {"lower-case http_proxy", {{"http_proxy", "http://e:1"}}, "http://e:1", ""},
      {"empty passed over", {{"ALL_PROXY", ""}, {"HTTP_PROXY", "http://d:1"}}, "http://d:1", ""},
      {"unknown scheme passed over", {{"ALL_PROXY", "ftp://x:1"}, {"http_proxy", "http://e:1"}}, "http://e:1", ""},
      {"no host passed over", {{"ALL_PROXY", "http://"}, {"http_proxy", "http://e:1"}}, "http://e:1", ""},
      {"without a scheme", {{"HTTPS_PROXY", "proxy.example:3128"}}, "proxy.example:3128", ""},
      {"socks", {{"ALL_PROXY", "socks5h://s:1080"}}, "socks5h://s:1080", ""},
      {"NO_PROXY before no_proxy", {{"NO_PROXY", "a.example"}, {"no_proxy", "b.example"}}, "", "a.example"},
      {"no_proxy alone", {{"no_proxy", "b.example,.c.example"}}, "", "b.example,.c.example"},
  };
  for (const auto& c : cases) {
    // The lambda stands in for the environment. A name absent from the case's map answers nullopt,
    // which counts as unset. An entry holding "" counts as set but empty, which the "empty passed
    // over" case relies on.
    auto settings = http::proxy_settings([&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    // The case name is streamed into each failure so the failing row can be found in the table.
    EXPECT_EQ(settings.proxy, c.proxy) << c.name;
    EXPECT_EQ(settings.no_proxy, c.no_proxy) << c.name;
  }
}

// Every test starts with the proxy variables cleared through env_, so only what the test itself
// sets reaches http::exchange. Each test gets its own recording proxy and its own plain origin
// server.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_proxy_environment(env_); }

  // The body_limit of 1024 is ample for the short bodies these servers send.
  static http::Request get(const std::string& url) {
    http::Request request;
    request.url = url;
    request.body_limit = 1024;
    return request;
  }
  EnvGuard env_;
  RecordingProxy proxy_;
  // The origin answers 200 with "seen " plus the target it received, so the reply body shows which
  // path reached it.
  TestServer server_{[](const RecordedRequest& r) { return reply(200, {}, "seen " + r.target); }};
};

// Each variable is tried alone. Counting the proxy's lines before and after each exchange checks
// that every iteration adds exactly one line.
TEST_F(ProxyTest, PlainRequestsGoThroughTheChosenProxy) {
  // libcurl on its own would ignore upper-case HTTP_PROXY.
  for (const char* variable : {"ALL_PROXY", "HTTPS_PROXY", "HTTP_PROXY", "http_proxy"}) {
    EnvGuard scoped;
    scoped.set(variable, proxy_.url());
    auto before = proxy_.request_lines().size();
    auto outcome = http::exchange(get(server_.origin() + "/through"));
    ASSERT_TRUE(std::holds_alternative<http::Reply>(outcome)) << variable;
    EXPECT_EQ(std::get<http::Reply>(outcome).body, "seen /through") << variable;
    auto lines = proxy_.request_lines();
    ASSERT_EQ(lines.size(), before + 1) << variable;
    // Through a plain proxy the request line carries the absolute URL, so the proxy records "GET "
    // plus the full origin and path. The reply body shows the origin still saw only "/through".
    EXPECT_EQ(lines.back(), "GET " + server_.origin() + "/through") << variable;
  }
}

// With both variables set, the request must reach proxy_, which is behind HTTPS_PROXY, and nothing
// may reach `other`. This checks the table test's order against a real exchange.
TEST_F(ProxyTest, TheOrderIsTheProgramsNotTheSchemes) {
  // For a plain http URL libcurl would prefer http_proxy; the program takes HTTPS_PROXY.
  RecordingProxy other;
  env_.set("HTTPS_PROXY", proxy_.url());
  env_.set("http_proxy", other.url());
  auto outcome = http::exchange(get(server_.origin() + "/order"));
  ASSERT_TRUE(std::holds_alternative<http::Reply>(outcome));
  EXPECT_EQ(proxy_.request_lines().size(), 1u);
  EXPECT_TRUE(other.request_lines().empty());
}

// For an https URL the proxy records only a CONNECT to the loopback address and the server's port.
// The reply body "secret" still arrives, so the TLS exchange ran through the tunnel.
TEST_F(ProxyTest, SecureRequestsTunnelThroughTheProxy) {
  TestServer secure([](const RecordedRequest&) { return reply(200, {}, "secret"); }, trusted_tls());
  env_.set("ALL_PROXY", proxy_.url());
  auto outcome = http::exchange(get(secure.origin() + "/tunnel"));
  // gtest evaluates the streamed message only when the assertion fails, and that is exactly when
  // outcome holds a Failure, so this std::get does not throw.
  ASSERT_TRUE(std::holds_alternative<http::Reply>(outcome)) << std::get<http::Failure>(outcome).description;
  EXPECT_EQ(std::get<http::Reply>(outcome).body, "secret");
  ASSERT_EQ(proxy_.request_lines().size(), 1u);
  EXPECT_EQ(proxy_.request_lines()[0], "CONNECT 127.0.0.1:" + std::to_string(secure.port()));
}

TEST_F(ProxyTest, HostsOfNoProxyBypassTheProxy) {
  for (const char* variable : {"NO_PROXY", "no_proxy"}) {
    EnvGuard scoped;
    scoped.set("HTTP_PROXY", proxy_.url());
    scoped.set(variable, "localhost,127.0.0.1");
    auto outcome = http::exchange(get(server_.origin() + "/direct"));
    ASSERT_TRUE(std::holds_alternative<http::Reply>(outcome)) << variable;
    EXPECT_EQ(std::get<http::Reply>(outcome).body, "seen /direct");
  }
  EXPECT_TRUE(proxy_.request_lines().empty());
  EXPECT_EQ(server_.requests().size(), 2u);
}

// A 302 to a file: URL must end the exchange with a Failure at the asking stage, not follow the
// redirect. The description is compared word for word.
TEST(HttpExchange, OnlyHttpAndHttpsAreFollowed) {
  TestServer server([](const RecordedRequest&) { return reply(302, {{"Location", "file:///etc/passwd"}}, ""); });
  http::Request request;
  request.url = server.origin() + "/";
  request.body_limit = 100'000;
  auto outcome = http::exchange(request);
  ASSERT_TRUE(std::holds_alternative<http::Failure>(outcome));
  EXPECT_EQ(std::get<http::Failure>(outcome).stage, http::Stage::asking);
  EXPECT_EQ(std::get<http::Failure>(outcome).description, "a redirect led to a scheme other than http or https");
}

// The chain runs from plain http to https, then back to plain http. The first hop upgrades and is
// allowed. The second would downgrade, so it must fail before `plain` is contacted, leaving one
// request on `secure` and none on `plain`.
TEST(HttpExchange, NoHopOfARedirectChainLeavesHttpsForHttp) {
  TestServer plain([](const RecordedRequest&) { return reply(200, {}, "downgraded"); });
  // The handlers capture servers declared earlier by reference. Locals are destroyed in reverse
  // order, so `plain` outlives `secure` and `secure` outlives `entry`.
  TestServer secure([&plain](const RecordedRequest&) { return reply(302, {{"Location", plain.origin() + "/end"}}, ""); },
                    trusted_tls());
  TestServer entry([&secure](const RecordedRequest&) { return reply(302, {{"Location", secure.origin() + "/bounce"}}, ""); });
  http::Request request;
  request.url = entry.origin() + "/start";
  request.body_limit = 100;
  auto outcome = http::exchange(request);
  ASSERT_TRUE(std::holds_alternative<http::Failure>(outcome));
  EXPECT_EQ(std::get<http::Failure>(outcome).stage, http::Stage::asking);
  EXPECT_EQ(std::get<http::Failure>(outcome).description, "a redirect led away from https");
  EXPECT_EQ(secure.requests().size(), 1u);
  EXPECT_TRUE(plain.requests().empty());
}

}  // namespace
