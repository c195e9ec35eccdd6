// The time-stamp transport against local servers: a real RFC 3161 server built on
// `openssl ts -reply`, and servers that answer with chosen heads, sizes and stalls.
#include "tsa.h"

#include <gtest/gtest.h>

#include "env_guard.h"
#include "test_server.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Byte-for-byte conversions between the transport's byte type and std::string, so queries and
// replies can be compared with file contents and expected text.
tsa::Bytes bytes_of(const std::string& s) { return tsa::Bytes(s.begin(), s.end()); }
std::string text_of(const tsa::Bytes& b) { return std::string(b.begin(), b.end()); }

// Builds a request of the given size whose first byte is the DER SEQUENCE tag 0x30 and whose rest
// is filler, enough to pass the tag check so that the size alone decides; an empty request has no
// first byte to set.
tsa::Bytes sequence_of(std::size_t size) {
  tsa::Bytes request(size, 0x01);
  if (size > 0) request[0] = 0x30;
  return request;
}

// Clears proxy settings through env_ before each test, so the local servers are reached directly.
class TimestampTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_proxy_environment(env_); }
  EnvGuard env_;
};

// Stamps a real query through a local RFC 3161 server, then checks that openssl verifies the
// reply, that exactly one POST with the query media type carried the query unchanged, and that the
// bytes returned equal the reply file the server wrote.
TEST_F(TimestampTest, ReturnsTheServersReplyWhichOpensslVerifies) {
  TestPki pki;
  TestServer server(rfc3161_handler(pki));
  const std::string query = make_timestamp_query(pki.dir, "a document to stamp");

  auto reply = tsa::timestamp(bytes_of(query), {server.origin() + "/tsa"});

  ASSERT_TRUE(reply) << reply.error();
  std::string log;
  EXPECT_TRUE(verify_timestamp_reply(pki, query, text_of(*reply), &log)) << log;
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/tsa");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/timestamp-query");
  EXPECT_EQ(requests[0].body, query);
  EXPECT_EQ(text_of(*reply), read_file(pki.dir.file("request-0.tsr")));
}

TEST_F(TimestampTest, ChecksTheRequestBeforeSendingAnything) {
  struct Case {
    const char* name;
    tsa::Bytes request;
    const char* error;
  };
  // A 300-byte OCTET STRING is both too long and of the wrong tag; its error names the tag, so the
  // tag is checked before the size.
  tsa::Bytes long_octet_string(300, 0x00);
  long_octet_string[0] = 0x04;
  // The first byte is shown as Some(..) in two lowercase hex digits, or as None when the request
  // is empty.
  const Case cases[] = {
      {"empty", {}, "a time-stamp request is a DER SEQUENCE, but it starts with None"},
      {"octet string", {0x04, 0x00}, "a time-stamp request is a DER SEQUENCE, but it starts with Some(04)"},
      {"context tag", {0xA0, 0x00}, "a time-stamp request is a DER SEQUENCE, but it starts with Some(a0)"},
      {"long and not a sequence", long_octet_string,
       "a time-stamp request is a DER SEQUENCE, but it starts with Some(04)"},
      {"257 bytes", sequence_of(257), "a time-stamp request takes at most 256 bytes, got 257"},
  };
  TestServer server([](const RecordedRequest&) { return reply(200, {{"Content-Type", tsa::kReplyMediaType}}, "x"); });
  for (const auto& c : cases) {
    auto result = tsa::timestamp(c.request, {server.origin() + "/tsa"});
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
  // No case reached the server, so these checks all come before sending anything.
  EXPECT_TRUE(server.requests().empty());
}

// 256 bytes is the largest size accepted; one more is refused in the test above.
TEST_F(TimestampTest, SendsARequestOfExactly256Bytes) {
  TestServer server([](const RecordedRequest&) { return reply(200, {{"Content-Type", tsa::kReplyMediaType}}, "ok"); });
  auto result = tsa::timestamp(sequence_of(256), {server.origin() + "/tsa"});
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body.size(), 256u);
}

TEST_F(TimestampTest, ChecksTheReplysMediaType) {
  struct Case {
    std::string header_line;  // the raw Content-Type line, or empty for none
    std::string shown;        // the quoted text in the error; empty when accepted
  };
  // Accepted types match application/timestamp-reply ignoring case, surrounding spaces and tabs,
  // and parameters after ';', and the header name's case does not matter. A refused type is shown
  // quoted with tabs, quotes and backslashes escaped, as (none) when the header is missing and as
  // (not text) when it holds bytes outside ASCII.
  const Case cases[] = {
      {"Content-Type: application/timestamp-reply", ""},
      {"Content-Type: Application/TimeStamp-REPLY", ""},
      {"Content-Type:   application/timestamp-reply  ", ""},
      {"Content-Type: \tapplication/timestamp-reply ; charset=binary", ""},
      {"content-type: application/timestamp-reply;x=\"y\"", ""},
      {"", "\"(none)\""},
      {"Content-Type: text/html; charset=utf-8", "\"text/html; charset=utf-8\""},
      {"Content-Type: application/timestamp-replyx", "\"application/timestamp-replyx\""},
      {"Content-Type: application/timestamp-query", "\"application/timestamp-query\""},
      {"Content-Type: application/timestamp\treply", "\"application/timestamp\\treply\""},
      {"Content-Type: text/\"odd\"\\x", "\"text/\\\"odd\\\"\\\\x\""},
      {"Content-Type:", "\"\""},
      {"Content-Type: application/timestamp-r\xC3\xA9ply", "\"(not text)\""},
  };
  for (const auto& c : cases) {
    // A raw head, written as is, lets each case send exactly the Content-Type line it names;
    // Content-Length 4 matches the body "body".
    const std::string head = "HTTP/1.1 200 OK\r\n" + (c.header_line.empty() ? "" : c.header_line + "\r\n") +
                             "Content-Length: 4\r\nConnection: close\r\n\r\nbody";
    TestServer server([&](const RecordedRequest&) { return ServerReply{head}; });
    const std::string url = server.origin() + "/tsa";
    auto result = tsa::timestamp(sequence_of(10), {url});
    if (c.shown.empty()) {
      ASSERT_TRUE(result) << c.header_line << ": " << result.error();
      EXPECT_EQ(text_of(*result), "body");
    } else {
      ASSERT_FALSE(result) << c.header_line;
      EXPECT_EQ(result.error(), "the time-stamp server " + url + " replied with content type " + c.shown +
                                    ", not application/timestamp-reply");
    }
  }
}

TEST_F(TimestampTest, FollowsNoRedirect) {
  TestPki pki;
  TestServer elsewhere(rfc3161_handler(pki));
  // Each redirect status fails with its own code, and the server named in the Location header
  // never gets a request.
  for (int status : {301, 302, 303, 307, 308}) {
    TestServer server([&](const RecordedRequest&) {
      return reply(status, {{"Location", elsewhere.origin() + "/tsa"}, {"Content-Type", tsa::kReplyMediaType}}, "");
    });
    const std::string url = server.origin() + "/tsa";
    auto result = tsa::timestamp(bytes_of(make_timestamp_query(pki.dir, "data")), {url});
    ASSERT_FALSE(result) << status;
    EXPECT_EQ(result.error(), "asking the time-stamp server " + url +
                                  " failed: the server answered with a redirect (HTTP status " +
                                  std::to_string(status) + "), which this request does not follow");
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(TimestampTest, FailsOnErrorStatusesWithoutReadingTheBody) {
  // A body far over the reply limit: were it read, the failure would be a reading one.
  for (int status : {400, 404, 500, 503, 599}) {
    TestServer server([&](const RecordedRequest&) {
      return reply(status, {{"Content-Type", tsa::kReplyMediaType}}, std::string(1 << 20, 'x'));
    });
    const std::string url = server.origin() + "/tsa";
    auto result = tsa::timestamp(sequence_of(10), {url});
    ASSERT_FALSE(result) << status;
    EXPECT_EQ(result.error(), "asking the time-stamp server " + url + " failed: the server answered with HTTP status " +
                                  std::to_string(status));
  }
}

TEST_F(TimestampTest, ReadsRepliesUpTo65536Bytes) {
  // Sizes 0, kMaxReply and one byte over: the first two come back as sent, the last fails while
  // reading, with the 65536-byte limit in the message.
  for (std::size_t size : {std::size_t{0}, tsa::kMaxReply, tsa::kMaxReply + 1}) {
    std::string body(size, '\0');
    // A patterned body of i * 7 per byte, wrapping through every byte value, so a dropped or
    // changed byte would show in the comparison.
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 7);
    TestServer server([&](const RecordedRequest&) {
      return reply(200, {{"Content-Type", tsa::kReplyMediaType}}, body);
    });
    const std::string url = server.origin() + "/tsa";
    auto result = tsa::timestamp(sequence_of(10), {url});
    if (size <= tsa::kMaxReply) {
      ASSERT_TRUE(result) << size << ": " << result.error();
      EXPECT_EQ(text_of(*result), body);  // unchanged, though not a TimeStampResp
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "reading the time-stamp server's reply from " + url +
                                    " failed: the reply body is longer than 65536 bytes");
    }
  }
}

TEST_F(TimestampTest, TheTimeLimitHoldsBeforeAndDuringTheReply) {
  struct Case {
    const char* name;
    std::string sent;  // what the server writes before it falls silent
    const char* lead;
  };
  // Each stall is cut by the 300 ms limit; the error's lead shows the phase: asking when nothing
  // came back, reading when a head promising 100 bytes was followed by only four.
  const Case cases[] = {
      {"no reply", "", "asking the time-stamp server "},
      {"half a body", "HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\nContent-Length: 100\r\n\r\nhalf",
       "reading the time-stamp server's reply from "},
  };
  for (const auto& c : cases) {
    TestServer server([&](const RecordedRequest&) { return ServerReply{c.sent, ServerReply::Then::stall}; });
    const std::string url = server.origin() + "/tsa";
    auto started = std::chrono::steady_clock::now();
    auto result = tsa::timestamp(sequence_of(10), {url, 300ms});
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().starts_with(c.lead + url)) << result.error();
    EXPECT_NE(result.error().find("timed out"), std::string::npos) << result.error();
    // Well under the 3 s bound, so the limit and not some longer wait ended the call.
    EXPECT_LT(elapsed, 3s) << c.name;
  }
}

TEST_F(TimestampTest, ReportsAServerThatCannotBeReached) {
  std::string url;
  {
    // The server is gone once this block closes, and only its address is kept for the request
    // below.
    TestServer gone([](const RecordedRequest&) { return ServerReply{}; });
    url = gone.origin() + "/tsa";
  }
  auto result = tsa::timestamp(sequence_of(10), {url});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("asking the time-stamp server " + url + " failed: ")) << result.error();
}

TEST(TimestampSettings, TheProductKeepsFifteenSecondsAndTheCompiledInUrl) {
  EXPECT_EQ(tsa::Options{}.time_limit, 15s);
  // The test build points the compiled-in server at loopback.
  EXPECT_EQ(tsa::default_url(), "http://127.0.0.1:48318/tsa");
}

}  // namespace
