// The keychain commands as the page calls them: arguments through the bridge's reader,
// replies in their JSON forms, tasks run inline, the password answered by the test.
#include "keychain_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "nss_fixture.h"

namespace app {
namespace {

using certstore::testing::certificate;
using certstore::testing::pki;
using certstore::testing::TempHome;

// Holds one reply: its status and its body parsed as JSON. Every command tested here must
// therefore answer with a JSON body.
struct Outcome {
  int status = 0;
  nlohmann::json body;
};

// Runs one command inline and returns its reply.
template <class Run>
Outcome call_command(Run run) {
  Outcome out;
  // The responder writes into `out` by reference. The reply is kept only if it fires before
  // call_command returns, and the inline task runner below makes that happen.
  webshell::Responder responder([&out](webshell::EncodedReply reply) {
    out.status = reply.status;
    out.body = nlohmann::json::parse(reply.body.begin(), reply.body.end());
  });
  run(responder);
  return out;
}

// The runner calls each task at once on the calling thread, so a command's work and its reply
// finish inside run. The optional prompt is passed on for password requests.
KeychainTasks inline_tasks(certstore::PasswordPrompt prompt = {}) {
  return {[](std::function<void()> task) { task(); }, std::move(prompt)};
}

webshell::Call sign_call(nlohmann::json body) {
  webshell::Call call;
  call.name = "sign_signed_attributes";
  call.body = std::move(body);
  return call;
}

// The one imported identity yields an array holding one chain: leaf, intermediate and root, each
// certificate an array of byte values. The last check confirms that bytes arrive as JSON integers,
// not text.
TEST(KeychainCommands, IdentitiesAnswersChainsOfByteArrays) {
  TempHome home;
  home.make_db(home.shared_db());
  home.import_p12(home.shared_db(), pki() / "rsa_chain.p12");
  auto out = call_command([](auto& r) { identities_command(inline_tasks(), r); });
  ASSERT_EQ(out.status, 200) << out.body;
  const nlohmann::json expected = {
      {certificate(pki() / "rsa.pem"), certificate(pki() / "inter.pem"), certificate(pki() / "root.pem")}};
  EXPECT_EQ(out.body, expected);
  EXPECT_TRUE(out.body[0][0][0].is_number_integer());
}

// A TempHome with no database made still answers 200 with an empty array, not an error.
TEST(KeychainCommands, IdentitiesAnswersAnEmptyArrayWithoutDatabases) {
  TempHome home;
  auto out = call_command([](auto& r) { identities_command(inline_tasks(), r); });
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, nlohmann::json::array());
}

TEST(KeychainCommands, OnlyTheFirstCallTakesTheListingMadeAhead) {
  TempHome home;
  home.make_db(home.shared_db());
  home.import_p12(home.shared_db(), pki() / "rsa_chain.p12");
  // With inline tasks, the listing ahead runs inside this constructor, so it happens before the
  // database is removed below.
  IdentityPrefetch prefetch(inline_tasks());
  // Gone after the listing ahead: the first call still shows what was listed, the next one
  // lists again and finds nothing.
  std::filesystem::remove_all(home.shared_db());
  auto first = call_command([&](auto& r) { identities_command(inline_tasks(), r, &prefetch); });
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(first.body.size(), 1u);
  // Only the leaf of the single prefetched chain is compared here.
  EXPECT_EQ(first.body[0][0], nlohmann::json(certificate(pki() / "rsa.pem")));
  auto second = call_command([&](auto& r) { identities_command(inline_tasks(), r, &prefetch); });
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, nlohmann::json::array());
}

// The database is protected by "pw". The prompt counts its calls and answers "pw", so the test can
// check the password is asked for exactly once.
TEST(KeychainCommands, SignAnswersTheSignatureAsByteValues) {
  TempHome home;
  home.make_db(home.shared_db(), "pw");
  home.import_p12(home.shared_db(), pki() / "rsa_chain.p12", "pw");
  const auto cert = certificate(pki() / "rsa.pem");
  // The block is built for `cert` with a 32-byte digest whose bytes are all 7.
  const auto block = certstore::testing::page_signed_attributes(cert, std::vector<std::uint8_t>(32, 7));
  int asked = 0;
  auto prompt = [&asked](const certstore::PasswordRequest&) -> std::optional<std::string> {
    ++asked;
    return "pw";
  };
  auto call = sign_call({{"certificate", cert}, {"signedAttributes", block}});
  auto out = call_command([&](auto& r) { sign_signed_attributes_command(inline_tasks(prompt), call, r); });
  ASSERT_EQ(out.status, 200) << out.body;
  auto signature = out.body.get<std::vector<std::uint8_t>>();
  // An RSA signature is as long as the key's modulus, so 256 bytes means a 2048-bit key. OpenSSL
  // must then verify the signature over the same block.
  EXPECT_EQ(signature.size(), 256u);
  EXPECT_TRUE(certstore::testing::openssl_verifies(cert, block, signature));
  EXPECT_EQ(asked, 1);
}

// The runner here only records whether a task was queued. Each malformed call must get a 400 while
// `spawned` stays false, which shows the arguments are read and refused before any work is
// scheduled.
TEST(KeychainCommands, SignRefusesUnreadableArgumentsBeforeAnyWork) {
  TempHome home;
  struct Case {
    const char* name;
    webshell::Call call;
    std::string expected_start;
  } cases[] = {
      {"a raw body", {"sign_signed_attributes", webshell::Bytes{1, 2}, {}, "main"}, "command sign_signed_attributes"},
      {"no certificate", sign_call({{"signedAttributes", {49, 0}}}), "command sign_signed_attributes"},
      {"a byte value out of range", sign_call({{"certificate", {256}}, {"signedAttributes", {49, 0}}}),
       "command sign_signed_attributes: argument certificate[0] is 256"},
      {"signed attributes as text", sign_call({{"certificate", {1}}, {"signedAttributes", "MQA="}}),
       "command sign_signed_attributes: argument signedAttributes must be an array of byte values"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool spawned = false;
    KeychainTasks tasks{[&spawned](std::function<void()>) { spawned = true; }, {}};
    auto out = call_command([&](auto& r) { sign_signed_attributes_command(tasks, c.call, r); });
    EXPECT_EQ(out.status, 400);
    // rfind from position 0 can only match at index 0. It returns 0 exactly when the body begins
    // with expected_start, so this is a prefix test.
    EXPECT_EQ(out.body.get<std::string>().rfind(c.expected_start, 0), 0u) << out.body;
    EXPECT_FALSE(spawned);
  }
}

// The arguments are well formed but the block fails the signed-attributes check. That check's
// sentence must come back unchanged as the 400 body, ending in "got " with nothing after it.
TEST(KeychainCommands, SignPassesTheCheckSentenceOnUnchanged) {
  TempHome home;
  auto call = sign_call({{"certificate", {1, 2, 3}}, {"signedAttributes", {49, 0}}});
  auto out = call_command([&](auto& r) { sign_signed_attributes_command(inline_tasks(), call, r); });
  EXPECT_EQ(out.status, 400);
  EXPECT_EQ(out.body, "expected the signed attributes contentType, messageDigest and signingCertificateV2, got ");
}

}  // namespace
}  // namespace app
