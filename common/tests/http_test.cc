// Requests of the HTTP layer through a recording proxy (the choice itself: http_proxy_test.cc).
#include "zarto/http.h"

#include <gtest/gtest.h>

#include "env_guard.h"
#include "test_server.h"
#include "trusted_pki.h"

namespace {

using namespace testing_support;

// Holds a recording proxy and a plain server that answers "seen <target>", so a reply's body and
// the proxy's request lines together show its route.
class ProxyTest : public ::testing::Test {
 protected:
  // Clears inherited proxy variables before each test; env_ puts them back when the fixture is
  // destroyed.
  void SetUp() override { clear_proxy_environment(env_); }

  static http::Request get(const std::string& url) {
    http::Request request;
    request.url = url;
    request.body_limit = 1024;
    return request;
  }
  EnvGuard env_;
  RecordingProxy proxy_;
  TestServer server_{[](const RecordedRequest& r) { return reply(200, {}, "seen " + r.target); }};
};

TEST_F(ProxyTest, PlainRequestsGoThroughTheChosenProxy) {
  // libcurl on its own would ignore upper-case HTTP_PROXY.
  for (const char* variable : {"ALL_PROXY", "HTTPS_PROXY", "HTTP_PROXY", "http_proxy"}) {
    // A fresh guard per pass, so the variable set in one pass is unset again before the next name
    // is tried.
    EnvGuard scoped;
    scoped.set(variable, proxy_.url());
    // proxy_ keeps recording across passes, so the count before each request is kept and exactly
    // one new line must appear.
    auto before = proxy_.request_lines().size();
    auto outcome = http::exchange(get(server_.origin() + "/through"));
    ASSERT_TRUE(std::holds_alternative<http::Reply>(outcome)) << variable;
    EXPECT_EQ(std::get<http::Reply>(outcome).body, "seen /through") << variable;
    auto lines = proxy_.request_lines();
    ASSERT_EQ(lines.size(), before + 1) << variable;
    // A proxied plain request carries the absolute URL as its target, and the proxy records method
    // and target.
    EXPECT_EQ(lines.back(), "GET " + server_.origin() + "/through") << variable;
  }
}

TEST_F(ProxyTest, TheOrderIsTheProgramsNotTheSchemes) {
  // For a plain http URL libcurl would prefer http_proxy; the program takes HTTPS_PROXY.
  RecordingProxy other;
  // Both set together: the request must go to HTTPS_PROXY's proxy although the URL is plain http.
  env_.set("HTTPS_PROXY", proxy_.url());
  env_.set("http_proxy", other.url());
  auto outcome = http::exchange(get(server_.origin() + "/order"));
  ASSERT_TRUE(std::holds_alternative<http::Reply>(outcome));
  EXPECT_EQ(proxy_.request_lines().size(), 1u);
  EXPECT_TRUE(other.request_lines().empty());
}

// Over TLS the proxy sees only a CONNECT to the server's address and port; the path and body pass
// inside the relayed tunnel.
TEST_F(ProxyTest, SecureRequestsTunnelThroughTheProxy) {
  TestServer secure([](const RecordedRequest&) { return reply(200, {}, "secret"); }, trusted_tls());
  env_.set("ALL_PROXY", proxy_.url());
  auto outcome = http::exchange(get(secure.origin() + "/tunnel"));
  ASSERT_TRUE(std::holds_alternative<http::Reply>(outcome)) << std::get<http::Failure>(outcome).description;
  EXPECT_EQ(std::get<http::Reply>(outcome).body, "secret");
  ASSERT_EQ(proxy_.request_lines().size(), 1u);
  EXPECT_EQ(proxy_.request_lines()[0], "CONNECT 127.0.0.1:" + std::to_string(secure.port()));
}

// Each spelling of no_proxy, one per pass, must send the request straight to server_ although
// HTTP_PROXY is set.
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

// A redirect to a file: URL must be refused in the asking stage instead of followed.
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

// The chain runs plain http, then https, then plain http; the upgrade is allowed, but the hop
// leaving https must fail.
TEST(HttpExchange, NoHopOfARedirectChainLeavesHttpsForHttp) {
  TestServer plain([](const RecordedRequest&) { return reply(200, {}, "downgraded"); });
  TestServer secure(
      [&plain](const RecordedRequest&) {
        return reply(302, {{"Location", plain.origin() + "/end"}}, "");
      },
      trusted_tls());
  TestServer entry([&secure](const RecordedRequest&) {
    return reply(302, {{"Location", secure.origin() + "/bounce"}}, "");
  });
  http::Request request;
  request.url = entry.origin() + "/start";
  request.body_limit = 100;
  auto outcome = http::exchange(request);
  ASSERT_TRUE(std::holds_alternative<http::Failure>(outcome));
  EXPECT_EQ(std::get<http::Failure>(outcome).stage, http::Stage::asking);
  EXPECT_EQ(std::get<http::Failure>(outcome).description, "a redirect led away from https");
  // secure was asked once, so the refusal comes on reading its redirect, before plain is
  // contacted.
  EXPECT_EQ(secure.requests().size(), 1u);
  EXPECT_TRUE(plain.requests().empty());
}

}  // namespace
