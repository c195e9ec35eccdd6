// The network commands through the dispatcher, as the page calls them, against loopback
// servers on ports of the system's choosing, named to the program as the test build allows.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <future>

#include "app_context.h"
#include "commands.h"
#include "desktop_opener.h"
#include "env_guard.h"
#include "server_addresses.h"
#include "stats.h"
#include "test_server.h"
#include "trusted_pki.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Each test starts without proxy variables and without the three test-address overrides, so the
// compiled-in addresses apply. handle_ holds raw pointers to the context and shell that SetUp
// creates. context_ and shell_ are fixture members, so they live as long as handle_ is used.
class NetworkCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so nothing below it runs and the test body is skipped.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display for the window shell";
    clear_proxy_environment(env_);
    // The compiled-in addresses unless a case names its own server.
    env_.unset(app::settings::kTestWebsiteHostVariable);
    env_.unset(app::settings::kTestTimestampUrlVariable);
    env_.unset(app::settings::kTestTimestampRootVariable);
    auto context = app::build_application_context(webshell::FileTable{});
    ASSERT_TRUE(context) << context.error();
    context_ = std::make_unique<app::ApplicationContext>(std::move(context).value());
    shell_ = std::make_unique<webshell::Shell>(webshell::Context{}, webshell::Options{});
    handle_.context = context_.get();
    handle_.shell = shell_.get();
  }

  // handled says whether dispatch recognised the name. get waits at most 20 seconds. On timeout it
  // returns a status-0 empty reply, so a command that never answers fails the status checks
  // instead of hanging the test.
  struct Answer {
    bool handled = false;
    std::future<webshell::EncodedReply> reply;
    webshell::EncodedReply get() {
      return reply.wait_for(20s) == std::future_status::ready ? reply.get() : webshell::EncodedReply{0, "", {}};
    }
  };

  Answer call(const std::string& name, webshell::Body body = nlohmann::json::object()) {
    // The promise is shared so the responder can keep it alive after call returns, since a command
    // may answer later from a task. The future stays in the returned Answer.
    auto promise = std::make_shared<std::promise<webshell::EncodedReply>>();
    Answer answer;
    answer.reply = promise->get_future();
    webshell::Responder responder([promise](webshell::EncodedReply r) { promise->set_value(std::move(r)); });
    webshell::Call c{name, std::move(body), {}, "main"};
    answer.handled = app::dispatch_command(handle_, c, responder);
    return answer;
  }

  // Points the program's website, or its time-stamp service, at `server`.
  void serve_website(const TestServer& server) {
    env_.set(app::settings::kTestWebsiteHostVariable, "127.0.0.1:" + std::to_string(server.port()));
  }
  void serve_timestamps(const TestServer& server) {
    env_.set(app::settings::kTestTimestampUrlVariable, server.origin() + "/tsa");
  }
  // Trusts the tokens of `pki`'s time-stamping authority beside the compiled-in roots.
  void trust_timestamps_of(const TestPki& pki) { env_.set(app::settings::kTestTimestampRootVariable, pki.ca_cert); }

  static nlohmann::json json_of(const webshell::EncodedReply& r) {
    return nlohmann::json::parse(std::string(r.body.begin(), r.body.end()));
  }
  // Checks the 400 status, then returns the JSON body as a string. A body that is not a JSON
  // string makes get throw.
  static std::string error_of(const webshell::EncodedReply& r) {
    EXPECT_EQ(r.status, 400);
    return json_of(r).get<std::string>();
  }

  EnvGuard env_;
  std::unique_ptr<app::ApplicationContext> context_;
  std::unique_ptr<webshell::Shell> shell_;
  app::AppHandle handle_;
};

// Names that differ from the real commands only in case, a trailing space or a hyphen for an
// underscore must not be dispatched.
TEST_F(NetworkCommandsTest, OnlyTheExactNamesAreCommands) {
  env_.set(stats::kOptOutVariable, "");
  for (const char* name : {"Track", "track ", "open-website", "Timestamp", "newer-version", "open_install_guide "}) {
    auto answer = call(name);
    EXPECT_FALSE(answer.handled) << name;
  }
}

// track answers inline. A known event gives 200 and JSON null, and "Signed" is refused, so event
// names are case-sensitive.
TEST_F(NetworkCommandsTest, TrackAnswersAtOnce) {
  env_.set(stats::kOptOutVariable, "");
  struct Case {
    webshell::Body body;
    std::string error;  // empty: null
  };
  const Case cases[] = {
      {nlohmann::json{{"event", "signed"}}, ""},
      {nlohmann::json{{"event", "launch"}}, ""},
      {nlohmann::json{{"event", "Signed"}}, "unknown usage event \"Signed\""},
  };
  for (const auto& c : cases) {
    auto answer = call("track", c.body);
    ASSERT_TRUE(answer.handled);
    // Inline: answered before dispatch returned.
    ASSERT_EQ(answer.reply.wait_for(0s), std::future_status::ready);
    auto reply = answer.get();
    if (c.error.empty()) {
      EXPECT_EQ(reply.status, 200);
      EXPECT_TRUE(json_of(reply).is_null());
    } else {
      EXPECT_EQ(error_of(reply), c.error);
    }
  }
  // The argument reader's own errors, for a missing key and a number.
  for (webshell::Body body : {webshell::Body{nlohmann::json::object()}, webshell::Body{nlohmann::json{{"event", 3}}}}) {
    auto reply = call("track", body).get();
    EXPECT_EQ(reply.status, 400);
    EXPECT_FALSE(error_of(reply).empty());
  }
}

// With the opt-out unset and the website pointed at a TLS receiver, each event is sent as a form
// body carrying the event, the build version and the os. Only two requests after the second track
// show that launch was not sent twice.
TEST_F(NetworkCommandsTest, TrackPostsTheLaunchEventWithThePackageVersion) {
  env_.unset(stats::kOptOutVariable);
  TestServer receiver([](const RecordedRequest&) { return reply(200, {}, ""); }, trusted_tls());
  serve_website(receiver);
  auto reply = call("track", nlohmann::json{{"event", "launch"}}).get();
  EXPECT_EQ(reply.status, 200);
  ASSERT_TRUE(receiver.wait_for_requests(1, 5s));
  EXPECT_EQ(receiver.requests()[0].body, "event=launch&version=" ZARTO_BUILD_VERSION "&os=linux");
  // Once, not twice: an event tracked after the first arrived is the next request.
  ASSERT_EQ(call("track", nlohmann::json{{"event", "signed"}}).get().status, 200);
  ASSERT_TRUE(receiver.wait_for_requests(2, 5s));
  const auto requests = receiver.requests();
  EXPECT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body, "event=signed&version=" ZARTO_BUILD_VERSION "&os=linux");
}

// The query goes in as a raw body, and the reply comes back raw with kRawMediaType and must verify
// against pki. An empty raw body and a JSON body are refused without contacting the server, which
// sees only the first request.
TEST_F(NetworkCommandsTest, TimestampCarriesRawBytesBothWays) {
  TestPki pki;
  TestServer server(rfc3161_handler(pki));
  serve_timestamps(server);
  trust_timestamps_of(pki);
  const std::string query = make_timestamp_query(pki.dir, "signed bytes");

  auto reply = call("timestamp", webshell::Bytes(query.begin(), query.end())).get();
  ASSERT_EQ(reply.status, 200) << std::string(reply.body.begin(), reply.body.end());
  EXPECT_EQ(reply.content_type, webshell::kRawMediaType);
  std::string log;
  EXPECT_TRUE(verify_timestamp_reply(pki, query, std::string(reply.body.begin(), reply.body.end()), &log)) << log;

  EXPECT_EQ(error_of(call("timestamp", webshell::Bytes{}).get()),
            "a time-stamp request is a DER SEQUENCE, but it starts with None");
  EXPECT_EQ(error_of(call("timestamp", nlohmann::json{{"request", {48, 0}}}).get()),
            "timestamp expects the request as a raw body");
  EXPECT_EQ(server.requests().size(), 1u);
}

// The token comes from `rogue`. It is refused with the compiled-in roots alone and also with
// `trusted` as the test root. Only naming rogue's own CA, which replaces the earlier setting,
// gives 200.
TEST_F(NetworkCommandsTest, TimestampRefusesATokenOfAnAuthorityTheProgramDoesNotTrust) {
  TestPki trusted, rogue;
  TestServer server(rfc3161_handler(rogue));
  serve_timestamps(server);
  const std::string query = make_timestamp_query(rogue.dir, "signed bytes");
  const webshell::Bytes request(query.begin(), query.end());
  // Neither by the compiled-in roots alone nor with a test root of another authority.
  for (bool with_test_root : {false, true}) {
    if (with_test_root) trust_timestamps_of(trusted);
    const std::string error = error_of(call("timestamp", request).get());
    EXPECT_TRUE(
        error.starts_with("the time-stamp token is not signed by a time-stamp authority that this program trusts: "))
        << error;
  }
  trust_timestamps_of(rogue);
  EXPECT_EQ(call("timestamp", request).get().status, 200);
}

TEST_F(NetworkCommandsTest, NewerVersionAnswersTheNewerTextOrNull) {
  struct Case {
    std::string document;
    nlohmann::json answer;
  };
  // Around the build's version: a patch number of more digits (newer, though it sorts
  // first as text), the same, and an older one.
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(ZARTO_BUILD_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
  const auto version = [](unsigned a, unsigned b, unsigned c) {
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
  };
  // For a build of 1.2.3, newer is 1.2.13, which sorts before "1.2.3" as text because '1' < '3'.
  // Older is 1.2.2, or 1.1.99 for 1.2.0, or 0.99.99 for 1.0.0.
  const std::string newer = version(major, minor, patch + 10);
  const std::string older = patch > 0   ? version(major, minor, patch - 1)
                            : minor > 0 ? version(major, minor - 1, 99)
                                        : version(major - 1, 99, 99);
  const Case cases[] = {
      {R"({"version":")" + newer + R"("})", newer},
      {R"({"version":")" ZARTO_BUILD_VERSION R"("})", nullptr},
      {R"({"version":")" + older + R"("})", nullptr},
  };
  for (const auto& c : cases) {
    // Each case starts its own website server and points the program at it, so every call reads
    // that case's document.
    TestServer website(
        [&](const RecordedRequest&) {
          return reply(200, {{"Content-Type", "application/json"}}, c.document);
        },
        trusted_tls());
    serve_website(website);
    auto answer = call("newer_version");
    ASSERT_TRUE(answer.handled);
    auto reply = answer.get();
    ASSERT_EQ(reply.status, 200) << std::string(reply.body.begin(), reply.body.end());
    EXPECT_EQ(json_of(reply), c.answer) << c.document;
  }
  TestServer broken([](const RecordedRequest&) { return reply(404, {}, ""); }, trusted_tls());
  serve_website(broken);
  // A 404 becomes a 400 whose text names the /version.json URL asked and the HTTP status.
  EXPECT_EQ(error_of(call("newer_version").get()), "asking " + broken.origin() +
                                                       "/version.json for the latest version failed: "
                                                       "the server answered with HTTP status 404");
}

// GIO takes the XDG folders of the process when the shell starts, so the test desktop
// comes first.
class WithBrowser : public NetworkCommandsTest {
 protected:
  // Members are built in the fixture's constructor, which runs before SetUp, so the test desktop's
  // folders exist before SetUp creates the shell.
  TestDesktop desktop{true};
};
class WithoutBrowser : public NetworkCommandsTest {
 protected:
  TestDesktop desktop{false};
};

TEST_F(WithBrowser, OpenInstallGuideOpensTheGuideForLinux) {
  auto reply = call("open_install_guide").get();
  ASSERT_EQ(reply.status, 200) << std::string(reply.body.begin(), reply.body.end());
  EXPECT_TRUE(json_of(reply).is_null());
  // The guide must be opened once at the website's install page with the #linux fragment.
  EXPECT_EQ(desktop.wait_for_opened(5s), "https://" ZARTO_BUILD_WEBSITE_HOST "/instalar-certificado/#linux");
}

// Each command must answer 400 with "opening <address> failed: " followed by the opener's reason.
// Only the prefix is compared, since the reason comes from the desktop.
TEST_F(WithoutBrowser, OpenWebsiteAndDownloadsReportARefusal) {
  for (const auto& [name, address] : {std::pair{"open_website", "https://" ZARTO_BUILD_WEBSITE_HOST "/"},
                                      std::pair{"open_downloads", "https://" ZARTO_BUILD_WEBSITE_HOST "/#descargar"}}) {
    auto error = error_of(call(name).get());
    EXPECT_TRUE(error.starts_with("opening " + std::string(address) + " failed: ")) << error;
  }
}

}  // namespace
