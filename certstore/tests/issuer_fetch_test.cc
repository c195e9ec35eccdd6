// The fetch of a missing intermediate: http and https only, bounded in size and time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "http_fixture.h"
#include "issuer_fetch.h"

namespace certstore::fetch {
namespace {

TEST(IssuerFetch, FollowsOnlyHttpAndHttps) {
  for (const char* url : {"http://ca.example/i.crt", "HTTPS://ca.example/i.crt"}) EXPECT_TRUE(is_fetchable(url)) << url;
  for (const char* url : {"file:///etc/passwd", "ftp://ca.example/i.crt", "ldap://ca.example/cn=x", "httpx://a", ""})
    EXPECT_FALSE(is_fetchable(url)) << url;
  auto r = get("file:///etc/hostname");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "only http and https addresses are fetched");
}

TEST(IssuerFetch, StopsAtTheSizeLimit) {
  testing::HttpServer server(testing::Bytes(70 * 1024, 0x30));
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/big";
  auto r = get(url);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the reply is larger than 65536 bytes");
  auto small = get(url, Limits{80 * 1024, std::chrono::milliseconds(5000)});
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->size(), 70u * 1024);
}

TEST(IssuerFetch, StopsAtTheTimeLimit) {
  // A server that accepts connections (the kernel's backlog) and never answers.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(listen(s, 4), 0);
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const auto start = std::chrono::steady_clock::now();
  auto r = get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/slow",
               Limits{64 * 1024, std::chrono::milliseconds(300)});
  const auto took = std::chrono::steady_clock::now() - start;
  close(s);
  ASSERT_FALSE(r);
  EXPECT_LT(took, std::chrono::seconds(3));
}

}  // namespace
}  // namespace certstore::fetch
