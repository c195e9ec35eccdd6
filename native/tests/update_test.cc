// The update check: version texts, the update document, and fetching it over HTTPS from a
// local server whose certificate comes from a test authority.
#include "update.h"

#include <gtest/gtest.h>

#include "env_guard.h"
#include "test_server.h"
#include "trusted_pki.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Each case pairs a text with the Numbers it must give, or nullopt where numbers must refuse it.
// Leading zeros are accepted, and each part must fit in 64 bits: 18446744073709551615 is read, one
// more is refused. Signs, prefixes, suffixes, spaces, empty parts and non-ASCII digits all fail.
TEST(UpdateNumbers, ReadsThreePlainDecimalParts) {
  struct Case {
    const char* text;
    std::optional<update::Numbers> numbers;
  };
  const Case cases[] = {
      {"0.3.4", update::Numbers{0, 3, 4}},
      {"0.03.5", update::Numbers{0, 3, 5}},
      {"007.0.18446744073709551615", update::Numbers{7, 0, 18446744073709551615ull}},
      {"18446744073709551616.0.0", std::nullopt},
      {"0.3", std::nullopt},
      {"0.3.4.5", std::nullopt},
      {"v0.3.4", std::nullopt},
      {"+0.3.4", std::nullopt},
      {"-0.3.4", std::nullopt},
      {"0.3.4-rc.1", std::nullopt},
      {"0.3.4 ", std::nullopt},
      {" 0.3.4", std::nullopt},
      {"0..4", std::nullopt},
      {".3.4", std::nullopt},
      {"0.3.", std::nullopt},
      {"", std::nullopt},
      {"0.3.\xD9\xA4", std::nullopt},  // an Arabic-Indic digit four
  };
  for (const auto& c : cases) {
    auto result = update::numbers(c.text);
    if (c.numbers) {
      // ASSERT stops the test before *result is read when the outcome is the wrong side of the
      // expected.
      ASSERT_TRUE(result) << c.text;
      EXPECT_EQ(*result, *c.numbers) << c.text;
    } else {
      ASSERT_FALSE(result) << c.text;
      // The expected message quotes the case text as it stands. This works only because no case
      // holds a quote, backslash or newline, which the next test shows are escaped; the non-ASCII
      // bytes of the last case appear unescaped.
      EXPECT_EQ(result.error(), "\"" + std::string(c.text) + "\" is not a version like 0.3.3");
    }
  }
}

TEST(UpdateNumbers, QuotesTheTextInTheMessage) {
  auto result = update::numbers("1.\"2\"\\.\n");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "\"1.\\\"2\\\"\\\\.\\n\" is not a version like 0.3.3");
}

// newer answers the published text when its numbers are greater, and nullopt when they are equal
// or lower. Parts are compared as numbers, so 0.3.10 beats 0.3.4 and 0.3.004 equals 0.3.4. The
// answer keeps the published spelling, so it is "0.03.5", not "0.3.5".
TEST(UpdateNewer, ComparesNumbersNotTexts) {
  struct Case {
    const char* published;
    const char* running;
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {"0.3.4", "0.3.4", std::nullopt},  {"0.3.3", "0.3.4", std::nullopt},   {"0.3.10", "0.3.4", "0.3.10"},
      {"1.0.0", "0.9.9", "1.0.0"},       {"0.03.5", "0.3.4", "0.03.5"},      {"0.4.0", "0.3.99", "0.4.0"},
      {"0.2.99", "0.3.0", std::nullopt}, {"0.3.004", "0.3.4", std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = update::newer(c.published, c.running);
    ASSERT_TRUE(result) << c.published;
    EXPECT_EQ(*result, c.answer) << c.published << " vs " << c.running;
  }
  // A running version that numbers refuses is an error, not a nullopt answer, and it carries the
  // same message as numbers.
  auto bad_running = update::newer("0.3.4", "0.3.4-rc.1");
  ASSERT_FALSE(bad_running);
  EXPECT_EQ(bad_running.error(), "\"0.3.4-rc.1\" is not a version like 0.3.3");
}

// Only the top-level "version" string counts. The same key nested under notes is ignored, and so
// are other keys and whitespace around the document. The key is matched with its case. A second
// top-level version is refused even with another field in between, and a value that is not a
// string is refused by naming its JSON type.
TEST(UpdateDocument, ReadsVersionOnceAsAString) {
  struct Case {
    std::string document;
    std::string version;  // empty: refused with `problem`
    std::string problem;
  };
  const Case cases[] = {
      {R"({"version":"0.3.4"})", "0.3.4", ""},
      {" \t\r\n{\"version\" : \"0.3.4\"} \n", "0.3.4", ""},
      {R"({"name":"x","version":"1.2.3","size":12,"notes":{"version":5,"a":[1,{"version":[]}]},"b":null})", "1.2.3",
       ""},
      {R"({"version":"0.3.4","version":"9.9.9"})", "", "duplicate field `version`"},
      {R"({"version":"9.9.9","other":1,"version":"0.3.4"})", "", "duplicate field `version`"},
      {R"({"version":3})", "", "`version` is a number, not a string"},
      {R"({"version":null})", "", "`version` is null, not a string"},
      {R"({"version":{"major":0}})", "", "`version` is an object, not a string"},
      {R"({"version":["0.3.4"]})", "", "`version` is an array, not a string"},
      {R"({"Version":"0.3.4"})", "", "missing field `version`"},
      {R"({})", "", "missing field `version`"},
      {R"(["0.3.4"])", "", "the document is an array, not an object"},
      {R"("0.3.4")", "", "the document is a string, not an object"},
  };
  for (const auto& c : cases) {
    auto result = update::version_of_document(c.document);
    // An empty expected version marks a case that must fail; no accepted case has an empty
    // version.
    if (!c.version.empty()) {
      ASSERT_TRUE(result) << c.document << ": " << result.error();
      EXPECT_EQ(*result, c.version);
    } else {
      ASSERT_FALSE(result) << c.document;
      EXPECT_EQ(result.error(), c.problem) << c.document;
    }
  }
}

TEST(UpdateDocument, RefusesMalformedJsonWithTheReadersDescription) {
  // The cases are empty text, an unclosed object, trailing text, a second value, single quotes and
  // an invalid UTF-8 byte. All of them fail in the JSON reader itself. Only the message lead is
  // fixed, since the column depends on the input.
  for (const char* document : {"", "{", R"({"version":"0.3.4"} x)", R"({"version":"0.3.4"}{})",
                               R"({"version":'0.3.4'})", "{\"version\":\"0.3.\xFF\"}"}) {
    auto result = update::version_of_document(document);
    ASSERT_FALSE(result) << document;
    EXPECT_TRUE(result.error().starts_with("parse error at line 1, column ")) << document << ": " << result.error();
  }
}

// An HTTPS server with a certificate from a test authority that the client trusts.
class LatestTest : public ::testing::Test {
 protected:
  // Proxy variables are cleared through env_ before each test, so a proxy set where the tests run
  // does not stand between the client and the local server.
  void SetUp() override { clear_proxy_environment(env_); }

  std::unique_ptr<TestServer> serve(TestServer::Handler handler) {
    // Every server made here presents a certificate from the test authority, through
    // trusted_tls().
    return std::make_unique<TestServer>(std::move(handler), trusted_tls());
  }
  std::unique_ptr<TestServer> serve_document(std::string document) {
    // The document is captured by value, so the handler keeps its own copy after serve_document
    // returns.
    return serve([document](const RecordedRequest&) { return reply(200, {{"Content-Type", "text/plain"}}, document); });
  }

  EnvGuard env_;
};

TEST_F(LatestTest, ReadsThePublishedVersion) {
  struct Case {
    std::string document;
    std::string version;       // expected on success
    std::string error_suffix;  // after "{url} " or the whole message
  };
  // padded builds a document of exactly size bytes: the 26-byte lead, then x filler, then the two
  // closing bytes. For example, 4096 = 26 + 4068 + 2.
  auto padded = [](std::size_t size) {
    const std::string lead = R"({"version":"0.3.4","pad":")";
    return lead + std::string(size - lead.size() - 2, 'x') + "\"}";
  };
  const std::string padded_4096 = padded(4096), padded_4097 = padded(4097);
  ASSERT_EQ(padded_4096.size(), 4096u);
  // A body of exactly 4096 bytes is read and one of 4097 is refused. Other fields in the document
  // are ignored. A version string that numbers refuses fails even though the JSON is valid.
  const Case cases[] = {
      {R"({"version":"0.3.10","url":"https://x/","size":1})", "0.3.10", ""},
      {R"({"version":"0.03.5"})", "0.03.5", ""},
      {padded_4096, "0.3.4", ""},
      {padded_4097, "", "failed: the reply body is longer than 4096 bytes"},
      {R"({"version":3})", "", "is not the expected JSON: `version` is a number, not a string"},
      {R"({"other":"0.3.4"})", "", "is not the expected JSON: missing field `version`"},
      {R"({"version":"0.3.4","version":"0.3.5"})", "", "is not the expected JSON: duplicate field `version`"},
      {R"({"version":"0.3.4"} trailing)", "", "is not the expected JSON: parse error at line 1, column "},
      {R"({"version":"0.3.4-beta"})", "", "\"0.3.4-beta\" is not a version like 0.3.3"},
  };
  for (const auto& c : cases) {
    auto server = serve_document(c.document);
    const std::string url = server->origin() + "/version.json";
    auto result = update::latest({url});
    if (!c.version.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, c.version);
      ASSERT_EQ(server->requests().size(), 1u);
      EXPECT_EQ(server->requests()[0].method, "GET");
      EXPECT_EQ(server->requests()[0].target, "/version.json");
    } else if (c.error_suffix.starts_with("\"")) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error_suffix);
    } else if (c.error_suffix.starts_with("failed")) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "reading " + url + " " + c.error_suffix);
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with(url + " " + c.error_suffix)) << result.error();
    }
  }
}

TEST_F(LatestTest, FailsOnErrorStatusesAndStalls) {
  struct Case {
    const char* name;
    ServerReply answer;
    std::string description_part;
    bool then_stalls = false;
  };
  const Case cases[] = {
      {"404", reply(404, {}, R"({"version":"9.9.9"})"), "HTTP status 404"},
      {"500", reply(500, {}, R"({"version":"9.9.9"})"), "HTTP status 500"},
      {"stall", ServerReply{"", ServerReply::Then::stall}, "timed out", true},
  };
  for (const auto& c : cases) {
    // The handler captures c by reference; c lives to the end of the iteration, and so does the
    // server.
    auto server = serve([&](const RecordedRequest&) { return c.answer; });
    const std::string url = server->origin() + "/version.json";
    // A short limit only where the server stalls: a loaded machine may take longer than
    // that to set up the TLS connection, and the status would never be seen.
    auto result = update::latest({url, c.then_stalls ? 300ms : update::Options{}.time_limit});
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().starts_with("asking " + url + " for the latest version failed: ")) << result.error();
    // The lead is fixed, and the description part may appear anywhere after it. The version 9.9.9
    // in an error reply's body is never taken as the answer.
    EXPECT_NE(result.error().find(c.description_part), std::string::npos) << result.error();
  }
}

TEST_F(LatestTest, TrustsOnlyTheBuiltInRootsAndTheTestRoot) {
  // A second authority that the client has not been told about, offered to the system's
  // trust settings instead: it must still be refused.
  TestPki stranger;
  env_.set("SSL_CERT_FILE", stranger.ca_cert);
  env_.set("SSL_CERT_DIR", stranger.dir.path());
  env_.set("CURL_CA_BUNDLE", stranger.ca_cert);
  TestServer server([](const RecordedRequest&) { return reply(200, {}, R"({"version":"0.3.4"})"); },
                    TlsContext::server(stranger.server_cert, stranger.server_key));
  const std::string url = server.origin() + "/version.json";
  auto result = update::latest({url});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("asking " + url + " for the latest version failed: ")) << result.error();
  EXPECT_NE(result.error().find("certificate"), std::string::npos) << result.error();
  // No request reached the handler, because the handshake was refused before any GET was sent.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(LatestTest, FollowsRedirectsButNeverDownToPlainHttp) {
  // A server without TLS; its 7.7.7 document must never be fetched.
  TestServer plain([](const RecordedRequest&) { return reply(200, {}, R"({"version":"7.7.7"})"); });
  std::unique_ptr<TestServer> secure;
  secure = serve([&plain](const RecordedRequest& request) {
    // /hop/N redirects to /hop/N-1; /hop/0 is the document; /down goes to plain HTTP.
    if (request.target == "/down") return reply(302, {{"Location", plain.origin() + "/version.json"}}, "");
    // substr(5) skips "/hop/", so "/hop/10" gives 10. Odd hops answer 301 and even ones 307, so
    // the chain uses both kinds of redirect.
    int n = std::stoi(request.target.substr(5));
    if (n == 0) return reply(200, {}, R"({"version":"0.3.9"})");
    return reply(n % 2 ? 301 : 307, {{"Location", "/hop/" + std::to_string(n - 1)}}, "moved");
  });
  // Ten redirects lead from /hop/10 to the document and are followed. /hop/11 needs eleven and
  // must fail, which puts the limit at ten.
  auto ten = update::latest({secure->origin() + "/hop/10"});
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(*ten, "0.3.9");

  auto eleven = update::latest({secure->origin() + "/hop/11"});
  ASSERT_FALSE(eleven);
  EXPECT_TRUE(eleven.error().starts_with("asking " + secure->origin() + "/hop/11 for the latest version failed: "))
      << eleven.error();

  auto down = update::latest({secure->origin() + "/down"});
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(),
            "asking " + secure->origin() + "/down for the latest version failed: a redirect led away from https");
  EXPECT_TRUE(plain.requests().empty());
}

TEST(UpdateSettings, TheProductKeepsTenSecondsAndTheCompiledInUrl) {
  // These are the product's own defaults: a ten-second limit and the URL compiled into the
  // program.
  EXPECT_EQ(update::Options{}.time_limit, 10s);
  EXPECT_EQ(update::default_url(), "https://127.0.0.1:48443/version.json");
}

}  // namespace
