// The fetch of a missing intermediate: http and https only, bounded in size and time, through
// the program's proxy (the HTTP core's own rules are tested with the network services).
#include "issuer_fetch.h"

#include <gtest/gtest.h>

#include "env_guard.h"
#include "test_server.h"

namespace certstore::fetch {
namespace {

using testing_support::TestServer;
using namespace std::chrono_literals;

TestServer::Handler certificate_reply(std::string body) {
  return TestServer::answering(std::move(body), "application/pkix-cert");
}

TEST(IssuerFetch, FollowsOnlyHttpAndHttps) {
  for (const char* url : {"http://ca.example/i.crt", "HTTPS://ca.example/i.crt"}) EXPECT_TRUE(is_fetchable(url)) << url;
  for (const char* url : {"file:///etc/passwd", "ftp://ca.example/i.crt", "ldap://ca.example/cn=x", "httpx://a", ""})
    EXPECT_FALSE(is_fetchable(url)) << url;
  auto r = get("file:///etc/hostname");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "only http and https addresses are fetched");
}

TEST(IssuerFetch, StopsAtTheSizeLimit) {
  TestServer server(certificate_reply(std::string(70 * 1024, '0')));
  const std::string url = server.origin() + "/big";
  auto r = get(url);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the reply body is longer than 65536 bytes");
  auto small = get(url, Limits{80 * 1024, std::chrono::milliseconds(5000)});
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->size(), 70u * 1024);
}

TEST(IssuerFetch, StopsAtTheTimeLimit) {
  TestServer server(TestServer::silent());
  const auto start = std::chrono::steady_clock::now();
  auto r = get(server.origin() + "/slow", Limits{64 * 1024, std::chrono::milliseconds(300)});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST(IssuerFetch, TakesTheProgramsProxy) {
  // The test server answers whatever it is asked, a request for a proxy too, so one of
  // them stands in for the proxy; the body tells who answered.
  TestServer proxy(certificate_reply("P"));
  TestServer origin(certificate_reply("O"));
  const std::string proxy_url = proxy.origin();
  const std::string url = origin.origin() + "/i.crt";
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> env;
    char answered_by;
  };
  const Case cases[] = {
      {"upper-case HTTP_PROXY", {{"HTTP_PROXY", proxy_url}}, 'P'},
      {"unusable ALL_PROXY passed over", {{"ALL_PROXY", "ftp://127.0.0.1:1"}, {"http_proxy", proxy_url}}, 'P'},
      {"host of NO_PROXY bypasses it", {{"HTTPS_PROXY", proxy_url}, {"NO_PROXY", "127.0.0.1"}}, 'O'},
      {"empty NO_PROXY: no_proxy not read",
       {{"HTTP_PROXY", proxy_url}, {"NO_PROXY", ""}, {"no_proxy", "127.0.0.1"}},
       'P'},
  };
  for (const auto& c : cases) {
    testing_support::EnvGuard env;
    testing_support::clear_proxy_environment(env);
    for (const auto& [name, value] : c.env) env.set(name, value);
    auto r = get(url);
    if (!r) {
      ADD_FAILURE() << c.name << ": " << r.error();
      continue;
    }
    EXPECT_EQ(*r, Bytes{static_cast<unsigned char>(c.answered_by)}) << c.name;
  }
}

}  // namespace
}  // namespace certstore::fetch
