// Usage events: the checks, the opt-out, and what a recording receiver gets.
#include "stats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include "env_guard.h"
#include "test_server.h"
#include "trusted_pki.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

TEST(StatsChecks, RefusesUnknownNamesAndUnexpectedTexts) {
  struct Case {
    std::string event;
    std::string version;
    std::string os;  // empty: the platform's
    std::string error;
  };
  const Case cases[] = {
      {"Launch", "0.3.4", "", "unknown usage event \"Launch\""},
      {"launch ", "0.3.4", "", "unknown usage event \"launch \""},
      {"signed\n", "0.3.4", "", "unknown usage event \"signed\\n\""},
      {"", "0.3.4", "", "unknown usage event \"\""},
      {"sign_failed", "0.3.4", "", "unknown usage event \"sign_failed\""},
      {"bogus", "", "", "unknown usage event \"bogus\""},  // the name is checked first
      {"signed", "", "", "unexpected version \"\" or OS \"linux\""},
      {"signed", "0.3.4+build", "", "unexpected version \"0.3.4+build\" or OS \"linux\""},
      {"signed", "0_3_4", "", "unexpected version \"0_3_4\" or OS \"linux\""},
      {"signed", "0.3 4", "", "unexpected version \"0.3 4\" or OS \"linux\""},
      {"signed", "0.3.\xC3\xA9", "", "unexpected version \"0.3.\xC3\xA9\" or OS \"linux\""},
      {"signed", "0.3.4", "linux&x=1", "unexpected version \"0.3.4\" or OS \"linux&x=1\""},
  };
  EnvGuard env;
  env.set(stats::kOptOutVariable, "");  // nothing may leave, whatever the checks say
  for (const auto& c : cases) {
    auto result = stats::send(c.event, c.version, {"http://127.0.0.1:9/", 10'000ms, c.os});
    ASSERT_FALSE(result) << c.event << " " << c.version;
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(StatsForm, IsTheEventVersionAndOsUnencoded) {
  EXPECT_EQ(stats::form("signed", "0.3.4-rc.1", "linux"), "event=signed&version=0.3.4-rc.1&os=linux");
}

class StatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_proxy_environment(env_);
    env_.unset(stats::kOptOutVariable);
    receiver_ = std::make_unique<TestServer>([](const RecordedRequest&) { return reply(204, {}, ""); }, trusted_tls());
  }
  stats::Options options() const { return {receiver_->origin() + "/app/event", 10s, ""}; }

  EnvGuard env_;
  std::unique_ptr<TestServer> receiver_;
};

TEST_F(StatsTest, PostsExactlyOneFormPerEvent) {
  for (const char* event : {"launch", "signed", "sign-failed", "timestamp-failed", "no-certificate"}) {
    auto before = receiver_->requests().size();
    auto result = stats::send(event, "0.3.4", options());
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(receiver_->wait_for_requests(before + 1, 5s)) << event;
    auto request = receiver_->requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/app/event");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.body, "event=" + std::string(event) + "&version=0.3.4&os=linux");
  }
  EXPECT_EQ(receiver_->requests().size(), 5u);
}

TEST_F(StatsTest, TheOptOutKeepsEveryEventInside) {
  for (const char* value : {"", "0", "1"}) {
    EnvGuard scoped;
    scoped.set(stats::kOptOutVariable, value);
    auto result = stats::send("launch", "0.3.4", options());
    EXPECT_TRUE(result) << result.error();
  }
  // One event without the opt-out; once it has arrived, anything sent before it would
  // have had time to arrive as well.
  ASSERT_TRUE(stats::send("signed", "0.3.4", options()));
  ASSERT_TRUE(receiver_->wait_for_requests(1, 5s));
  EXPECT_FALSE(receiver_->wait_for_requests(2, 300ms));
  EXPECT_EQ(receiver_->requests()[0].body, "event=signed&version=0.3.4&os=linux");
}

TEST_F(StatsTest, NeverWaitsForTheReceiver) {
  TestServer silent([](const RecordedRequest&) { return ServerReply{"", ServerReply::Then::stall}; });
  // Were it to wait, it would return only when the 3-second limit ran out.
  auto started = std::chrono::steady_clock::now();
  auto result = stats::send("signed", "0.3.4", {silent.origin() + "/app/event", 3s, ""});
  EXPECT_TRUE(result);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  ASSERT_TRUE(silent.wait_for_requests(1, 5s));  // it did go out, in the background
}

// This process's threads, as the kernel counts them.
std::size_t thread_count() {
  std::istringstream status(read_file("/proc/self/status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  return 0;
}

TEST_F(StatsTest, AReceiverThatNeverAnswersHoldsOneThreadAndABoundedQueue) {
  // The first event stalls until its time limit runs out; the rest are answered at once.
  std::atomic<int> seen{0};
  TestServer receiver([&seen](const RecordedRequest&) {
    return seen++ == 0 ? ServerReply{"", ServerReply::Then::stall} : reply(204, {}, "");
  });
  const stats::Options options{receiver.origin() + "/app/event", 2s, ""};
  ASSERT_TRUE(stats::send("launch", "0.3.4", options));
  ASSERT_TRUE(receiver.wait_for_requests(1, 5s));
  const std::size_t threads = thread_count();
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(stats::send("signed", "0.3.4", options));
  EXPECT_LE(thread_count(), threads + 2);
  // Once the stalled post gives up, the queue drains: the events it kept, no more. A last
  // event then goes out behind them.
  ASSERT_TRUE(receiver.wait_for_requests(1 + stats::kMaxQueuedEvents, 10s));
  ASSERT_TRUE(stats::send("no-certificate", "0.3.4", options));
  ASSERT_TRUE(receiver.wait_for_requests(2 + stats::kMaxQueuedEvents, 10s));
  const auto requests = receiver.requests();
  EXPECT_EQ(requests.size(), 2 + stats::kMaxQueuedEvents);
  EXPECT_EQ(requests.back().body, "event=no-certificate&version=0.3.4&os=linux");
}

TEST(StatsSettings, TheProductKeepsTenSecondsAndTheCompiledInReceiver) {
  EXPECT_EQ(stats::Options{}.time_limit, 10s);
  EXPECT_EQ(stats::default_url(), "https://" ZARTO_BUILD_WEBSITE_HOST "/app/event");
}

}  // namespace
