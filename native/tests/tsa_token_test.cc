// Which time-stamp tokens count: real replies of `openssl ts -reply` from a trusted
// authority, from another authority and from a self-signed one, against clocks near and
// far from the token's time.
#include "tsa_token.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "env_guard.h"
#include "server_addresses.h"
#include "test_server.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// A reply of `pki`'s time-stamp server to a fresh query.
tsa::Bytes stamped_reply(const TestPki& pki, const std::string& query) {
  TestServer server(rfc3161_handler(pki));
  auto reply = tsa::timestamp(tsa::Bytes(query.begin(), query.end()), {server.origin() + "/tsa"});
  if (!reply) throw std::runtime_error(reply.error());
  return *reply;
}

// A test PKI whose time-stamping certificate is replaced by a self-signed one with the
// same key and the time-stamping purpose: a "rogue" authority that vouches for itself.
std::unique_ptr<TestPki> self_signed_authority() {
  auto pki = std::make_unique<TestPki>();
  std::string log;
  if (run("openssl req -x509 -key '" + pki->tsa_key + "' -out '" + pki->tsa_cert +
              "' -days 2 -subj '/CN=Rogue TSA' -addext extendedKeyUsage=critical,timeStamping",
          &log) != 0)
    throw std::runtime_error(log);
  return pki;
}

TEST(TimestampToken, CountsOnlyWhenSignedByATrustedAuthorityNearTheClock) {
  TestPki trusted;
  TestPki other;
  auto rogue = self_signed_authority();
  const std::string query = make_timestamp_query(trusted.dir, "a signature value");
  const std::string roots = read_file(trusted.ca_cert);
  const std::string untrusted =
      "the time-stamp token is not signed by a time-stamp authority that this program trusts: ";
  struct Case {
    const char* name;
    tsa::Bytes reply;
    std::chrono::system_clock::duration clock_offset;
    std::string error_start;  // empty: the token counts
  };
  const tsa::Bytes good = stamped_reply(trusted, query);
  const Case cases[] = {
      {"trusted, now", good, 0s, ""},
      {"trusted, clock 9 minutes on", good, 9min, ""},
      {"trusted, clock 9 minutes back", good, -9min, ""},
      {"trusted, clock 11 minutes on", good, 11min, "the time-stamp token's time "},
      {"trusted, clock 11 minutes back", good, -11min, "the time-stamp token's time "},
      {"another authority", stamped_reply(other, query), 0s, untrusted},
      {"self-signed authority", stamped_reply(*rogue, query), 0s, untrusted},
      {"not a reply", {'x'}, 0s, "the time-stamp server's reply cannot be read as a TimeStampResp: "},
  };
  for (const auto& c : cases) {
    auto result = tsa::check_token(c.reply, roots, std::chrono::system_clock::now() + c.clock_offset);
    if (c.error_start.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.name << ": " << result.error();
    }
  }
  auto skewed = tsa::check_token(good, roots, std::chrono::system_clock::now() + 11min);
  ASSERT_FALSE(skewed);
  EXPECT_NE(skewed.error().find(" minutes before this computer's clock ("), std::string::npos) << skewed.error();
  EXPECT_NE(skewed.error().find("; at most 10 minutes are accepted"), std::string::npos) << skewed.error();
  // The self-signed authority is refused for what it is.
  auto refused = tsa::check_token(stamped_reply(*rogue, query), roots, std::chrono::system_clock::now());
  EXPECT_NE(refused.error().find("self-signed certificate"), std::string::npos) << refused.error();
}

TEST(TimestampToken, LeavesARefusalToThePage) {
  TestPki pki;
  TempDir dir;
  // The server takes SHA-256 and up; a SHA-1 request is rejected with status 2.
  write_file(dir.file("data.bin"), "data");
  std::string log;
  ASSERT_EQ(
      run("openssl ts -query -data '" + dir.file("data.bin") + "' -sha1 -cert -out '" + dir.file("q.tsq") + "'", &log),
      0)
      << log;
  const tsa::Bytes reply = stamped_reply(pki, read_file(dir.file("q.tsq")));
  EXPECT_TRUE(tsa::check_token(reply, "", std::chrono::system_clock::now()));
}

TEST(TimestampToken, TheBuildTrustsTheDefaultServersRootAlone) {
  EnvGuard env;
  env.unset(app::settings::kTestTimestampRootVariable);
  const std::string pem = app::settings::timestamp_trust_pem();
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> root(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  ASSERT_TRUE(root);
  unsigned char digest[32];
  unsigned int length = 0;
  ASSERT_TRUE(X509_digest(root.get(), EVP_sha256(), digest, &length));
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, i + 1 < length ? "%02X:" : "%02X", digest[i]);
    hex += byte;
  }
  EXPECT_EQ(hex, "A6:37:9E:7C:EC:C0:5F:AA:3C:BF:07:60:13:D7:45:E3:27:BB:BA:A3:8C:0B:9A:F2:24:69:D4:70:1D:18:AA:BC");
  EXPECT_FALSE(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) << "one root only";
}

}  // namespace
