// Listing and signing against real NSS databases made with certutil and pk12util in a
// temporary HOME; every signature is checked by OpenSSL against the certificate.
#include <gtest/gtest.h>

#include "certstore/certstore.h"
#include "keychain.h"
#include "nss_fixture.h"
#include "test_server.h"

namespace certstore {
namespace {

using namespace testing;  // the fixture helpers
using Bytes = certstore::Bytes;
using testing_support::TestServer;

// Answers every request with `body`, as a certificate.
TestServer::Handler certificate_reply(const Bytes& body) {
  return TestServer::answering(std::string(body.begin(), body.end()), "application/pkix-cert");
}

// A default-constructed prompt, passed wherever a test expects signing to need no password.
const PasswordPrompt kNoPrompt;

// Keeps only each identity's chain, in the order identities() lists them; a failed listing throws,
// so the test stops with the listing's own error text.
std::vector<std::vector<Bytes>> chains() {
  auto listed = identities();
  if (!listed) throw std::runtime_error("listing failed: " + listed.error());
  std::vector<std::vector<Bytes>> out;
  for (auto& id : *listed) out.push_back(id.chain);
  return out;
}

Bytes der(const char* name) { return certificate(pki() / name); }

// Signs the page's block for `cert` and expects a signature that OpenSSL verifies.
void expect_verifiable_signature(const Bytes& cert, const PasswordPrompt& prompt = kNoPrompt) {
  // The block is built for `cert` over the SHA-256 of the bytes "pdf" and then signed; OpenSSL
  // checks the signature against that same block and the certificate's public key.
  const Bytes block = page_signed_attributes(cert, sha256({'p', 'd', 'f'}));
  auto signature = sign_signed_attributes(cert, block, prompt);
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_EQ(signature->size(), 256u);
  EXPECT_TRUE(openssl_verifies(cert, block, *signature));
}

TEST(NssStore, NoDatabaseMeansNoIdentity) {
  TempHome home;
  EXPECT_TRUE(chains().empty());
  // A well-formed certificate and block still cannot be signed when no database holds the
  // certificate.
  auto signature = sign_signed_attributes(der("rsa.pem"), page_signed_attributes(der("rsa.pem"), Bytes(32)), kNoPrompt);
  ASSERT_FALSE(signature);
  EXPECT_EQ(signature.error(), "the certificate is no longer in the certificate database");
}

TEST(NssStore, ListsAnRsaIdentityWithItsChainAndSignsWithIt) {
  TempHome home;
  home.make_db(home.shared_db());
  home.import_p12(home.shared_db(), pki() / "rsa_chain.p12");
  // A certificate without a key is no identity.
  home.add_certificate(home.shared_db(), pki() / "nokey.pem", "no key");
  // The chain runs from the leaf through inter.pem to root.pem, and nokey.pem, which has no
  // private key, does not appear as a chain of its own.
  EXPECT_EQ(chains(), (std::vector<std::vector<Bytes>>{{der("rsa.pem"), der("inter.pem"), der("root.pem")}}));
  expect_verifiable_signature(der("rsa.pem"));
}

TEST(NssStore, ListsAnIdentityWhoseIntermediateIsMissing) {
  TempHome home;
  home.make_db(home.shared_db());
  home.import_p12(home.shared_db(), pki() / "rsa_alone.p12");
  home.add_certificate(home.shared_db(), pki() / "root.pem", "root");
  // rsa_alone.p12 brings only the leaf, and root.pem alone cannot link to it, so the chain stays
  // one certificate long while signing still works.
  EXPECT_EQ(chains(), (std::vector<std::vector<Bytes>>{{der("rsa.pem")}}));
  expect_verifiable_signature(der("rsa.pem"));
}

TEST(NssStore, ListsAnEcIdentityButRefusesToSignWithIt) {
  TempHome home;
  home.make_db(home.shared_db());
  home.import_p12(home.shared_db(), pki() / "ec_chain.p12");
  // The EC identity is listed with its full chain; only signing refuses it, with an error naming
  // the key type.
  EXPECT_EQ(chains(), (std::vector<std::vector<Bytes>>{{der("ec.pem"), der("inter.pem"), der("root.pem")}}));
  auto signature = sign_signed_attributes(der("ec.pem"), page_signed_attributes(der("ec.pem"), Bytes(32)), kNoPrompt);
  ASSERT_FALSE(signature);
  EXPECT_EQ(signature.error(),
            "the certificate database did not sign: the certificate's key is an elliptic-curve key, and only RSA keys "
            "sign documents here");
}

TEST(NssStore, RefusesBadSignedAttributesWithoutOpeningAnyDatabase) {
  TempHome home;
  // A database that cannot be opened: any use of it would fail with the opening's text.
  write_file(home.shared_db() / "cert9.db", "not a database");
  write_file(home.shared_db() / "key4.db", "not a database");
  auto listed = identities();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().rfind("opening the certificate database " + home.shared_db().string() + " failed: ", 0), 0u)
      << listed.error();

  Bytes block = page_signed_attributes(der("rsa.pem"), Bytes(32));
  // One extra zero byte after a valid SET makes the block invalid DER. The expected error is the
  // DER reader's and not the opening error, which shows that the block is checked before any
  // database is touched.
  block.push_back(0);
  auto signature = sign_signed_attributes(der("rsa.pem"), block, kNoPrompt);
  ASSERT_FALSE(signature);
  EXPECT_EQ(signature.error(), "the signed attributes are not a DER SET OF Attribute: trailing data at offset " +
                                   std::to_string(block.size() - 1));
}

// Records each password request as "token name in database", so tests can check how often a prompt
// ran and for which token.
struct PromptLog {
  std::vector<std::string> tokens;  // "token name in database"
};

PasswordPrompt answering(PromptLog& log, std::optional<std::string> answer) {
  // The lambda holds `log` by reference, so the PromptLog must outlive the returned prompt. Every
  // call logs the request and returns the same answer; std::nullopt stands for a cancelled prompt.
  return [&log, answer](const PasswordRequest& request) {
    log.tokens.push_back(request.token_name + " in " + request.database);
    return answer;
  };
}

TEST(NssStore, AsksForTheDatabasePasswordWhenSigning) {
  TempHome home;
  home.make_db(home.shared_db(), "s3cret pass");
  home.import_p12(home.shared_db(), pki() / "rsa_chain.p12", "s3cret pass");
  // Certificates are public: listing needs no password.
  auto listed = identities();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->size(), 1u);

  PromptLog right;
  expect_verifiable_signature(der("rsa.pem"), answering(right, "s3cret pass"));
  EXPECT_EQ(right.tokens, std::vector<std::string>{"NSS Certificate DB in " + home.shared_db().string()});

  const Bytes block = page_signed_attributes(der("rsa.pem"), Bytes(32, 1));
  // A wrong password and a cancelled prompt fail the same way, with NSS's incorrect-password text,
  // and each prompt runs exactly once.
  for (std::optional<std::string> answer : {std::optional<std::string>("wrong"), std::optional<std::string>()}) {
    SCOPED_TRACE(answer ? "a wrong password" : "a cancelled prompt");
    PromptLog log;
    auto signature = sign_signed_attributes(der("rsa.pem"), block, answering(log, answer));
    ASSERT_FALSE(signature);
    EXPECT_EQ(signature.error(),
              "reading the certificate's private key from the certificate database failed: "
              "The security password entered is incorrect.");
    EXPECT_EQ(log.tokens.size(), 1u) << "a wrong password is not asked again";
  }
}

TEST(NssStore, NamesTheDatabaseWhosePasswordItAsksFor) {
  TempHome home;
  // The shared database holds an EC identity without a password, and the profile holds the RSA
  // identity behind "primary", so signing with rsa.pem must prompt for the profile's database
  // only.
  const fs::path profile = home.firefox_profile();
  home.make_db(home.shared_db());
  home.import_p12(home.shared_db(), pki() / "ec_chain.p12");
  home.make_db(profile, "primary");
  home.import_p12(profile, pki() / "rsa_chain.p12", "primary");
  PromptLog log;
  expect_verifiable_signature(der("rsa.pem"), answering(log, "primary"));
  // NSS names a second database's token "NSS Application Token …": the folder tells them apart.
  ASSERT_EQ(log.tokens.size(), 1u);
  const std::string suffix = " in " + profile.string();
  EXPECT_TRUE(log.tokens[0].ends_with(suffix)) << log.tokens[0];
}

TEST(NssStore, ListsASmartCardIdentityAndSignsWithItsPin) {
  TempHome home;
  home.make_db(home.shared_db());
  home.add_smart_card(home.shared_db(), "Test Card", "1234");
  home.import_p12(home.shared_db(), pki() / "rsa_alone.p12", "1234", "Test Card");
  // The card holds only the leaf; inter.pem in the database completes the chain, and since no root
  // is present the chain ends at the intermediate.
  home.add_certificate(home.shared_db(), pki() / "inter.pem", "intermediate");
  // Listed without its PIN: the card shows its certificates publicly.
  EXPECT_EQ(chains(), (std::vector<std::vector<Bytes>>{{der("rsa.pem"), der("inter.pem")}}));

  PromptLog signing;
  expect_verifiable_signature(der("rsa.pem"), answering(signing, "1234"));
  EXPECT_EQ(signing.tokens, std::vector<std::string>{"Test Card in " + home.shared_db().string()});
}

TEST(NssStore, ReadsTheDefaultFirefoxProfile) {
  TempHome home;
  // A folder name with a space checks that the path from profiles.ini is used whole.
  const fs::path profile = home.firefox_profile("with space.default-release");
  home.make_db(profile);
  home.import_p12(profile, pki() / "rsa_chain.p12");
  EXPECT_EQ(chains(), (std::vector<std::vector<Bytes>>{{der("rsa.pem"), der("inter.pem"), der("root.pem")}}));
  expect_verifiable_signature(der("rsa.pem"));
}

TEST(NssStore, SearchesTheSharedDatabaseBeforeFirefox) {
  // The test runs twice with the RSA and EC identities swapped between databases, so the listing
  // order must follow the database, shared first, not the key type.
  for (bool rsa_shared : {true, false}) {
    SCOPED_TRACE(rsa_shared ? "RSA in the shared database" : "RSA in Firefox");
    TempHome home;
    const fs::path profile = home.firefox_profile();
    home.make_db(home.shared_db());
    home.make_db(profile);
    home.import_p12(rsa_shared ? home.shared_db() : profile, pki() / "rsa_chain.p12");
    home.import_p12(rsa_shared ? profile : home.shared_db(), pki() / "ec_chain.p12");
    auto listed = chains();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].front(), der(rsa_shared ? "rsa.pem" : "ec.pem"));
    EXPECT_EQ(listed[1].front(), der(rsa_shared ? "ec.pem" : "rsa.pem"));
  }
}

TEST(NssStore, ListsAnIdentityHeldTwiceOnce) {
  TempHome home;
  const fs::path profile = home.firefox_profile();
  home.make_db(home.shared_db());
  home.make_db(profile);
  home.import_p12(home.shared_db(), pki() / "rsa_alone.p12");
  // The same RSA identity sits in both databases, and the listing must hold it once.
  home.import_p12(profile, pki() / "rsa_chain.p12");
  // The issuers of the Firefox database serve the chain of the shared one's identity too.
  EXPECT_EQ(chains(), (std::vector<std::vector<Bytes>>{{der("rsa.pem"), der("inter.pem"), der("root.pem")}}));
  expect_verifiable_signature(der("rsa.pem"));
}

// A signer certificate for the RSA key whose authority-information-access names `urls`;
// with `key` "ec", for the EC key (another identity).
fs::path signer_with_issuer_address(const fs::path& dir, const std::vector<std::string>& urls,
                                    const std::string& key = "rsa") {
  const fs::path ext = dir / "aia.ext";
  std::string addresses;
  // Joins the addresses with commas, each as a caIssuers URI, into one authorityInfoAccess line of
  // openssl's extension file.
  for (const auto& url : urls) addresses += (addresses.empty() ? "" : ",") + ("caIssuers;URI:" + url);
  write_file(ext,
             "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n"
             "authorityInfoAccess=" +
                 addresses + "\n");
  const fs::path pem = dir / (key + "_aia.pem"), p12 = dir / (key + "_aia.p12"), csr = dir / (key + ".csr");
  const fs::path& p = pki();
  const std::string key_file = (p / (key + ".key")).string();
  // The CSR reuses the PKI's existing key, so the new signer certificate carries a key that is
  // already in the PKI.
  run("openssl req -new -key '" + key_file + "' -subj '/CN=Fetching Signer " + key + "' -out '" + csr.string() + "'");
  // The certificate is issued by inter.pem with the extension file; serials 30 and 31 keep the RSA
  // and EC signer certificates distinct under the same issuer.
  run("openssl x509 -req -in '" + csr.string() + "' -CA '" + (p / "inter.pem").string() + "' -CAkey '" +
      (p / "inter.key").string() + "' -set_serial " + (key == "rsa" ? "30" : "31") + " -days 100 -extfile '" +
      ext.string() + "' -out '" + pem.string() + "'");
  // The .p12 holds only the key and the signer certificate, with password "test" as import_p12
  // expects, so the intermediate can only come from an address in the certificate.
  run("openssl pkcs12 -export -inkey '" + key_file + "' -in '" + pem.string() + "' -passout pass:test -out '" +
      p12.string() + "'");
  return dir;
}

TEST(NssStore, FetchesAMissingIntermediateOverHttpWithoutStoringIt) {
  // The server answers every path with the DER of inter.pem read from the PKI folder.
  TestServer server(certificate_reply(read_file(pki() / "inter.der")));
  TempHome home;
  const std::string url = server.origin() + "/inter.der";
  const fs::path dir = signer_with_issuer_address(home.path(), {url});
  home.make_db(home.shared_db());
  home.import_p12(home.shared_db(), dir / "rsa_aia.p12");
  home.add_certificate(home.shared_db(), pki() / "root.pem", "root");
  const Bytes signer = certificate(dir / "rsa_aia.pem");
  // The chain holds the fetched intermediate and the database's root, after exactly one request.
  EXPECT_EQ(chains(), (std::vector<std::vector<Bytes>>{{signer, der("inter.pem"), der("root.pem")}}));
  EXPECT_EQ(server.requests().size(), 1u);
  // certutil's listing must not contain "Intermediate", showing that the fetched certificate
  // completed the chain without being written into the database.
  EXPECT_EQ(home.list(home.shared_db()).find("Intermediate"), std::string::npos) << home.list(home.shared_db());
  expect_verifiable_signature(signer);
}

TEST(NssStore, FollowsNoOtherSchemeThanHttp) {
  TempHome home;
  for (const std::string scheme : {"file", "ftp"}) {
    SCOPED_TRACE(scheme);
    // The file address names a real copy of inter.der, so a chain reaching inter.pem would show
    // the file was read; no server listens for the ftp address in this test.
    const std::string url =
        scheme == "file" ? "file://" + (pki() / "inter.der").string() : "ftp://127.0.0.1:9/inter.der";
    // The database is made afresh each round because the signer certificate and its .p12 are
    // regenerated with the new address.
    fs::remove_all(home.shared_db());
    const fs::path dir = signer_with_issuer_address(home.path(), {url});
    home.make_db(home.shared_db());
    home.import_p12(home.shared_db(), dir / "rsa_aia.p12");
    EXPECT_EQ(chains(), (std::vector<std::vector<Bytes>>{{certificate(dir / "rsa_aia.pem")}}));
  }
}

TEST(NssStore, BoundsTheFetchesOfOneChain) {
  // Every address answers with something that is no certificate: each would be tried.
  TestServer server(certificate_reply(Bytes{'n', 'o'}));
  TempHome home;
  std::vector<std::string> urls;
  // All nine addresses point at one server, so its request count is the number of fetches made.
  for (int i = 0; i < 9; ++i) urls.push_back(server.origin() + "/" + std::to_string(i));
  const fs::path dir = signer_with_issuer_address(home.path(), urls);
  home.make_db(home.shared_db());
  home.import_p12(home.shared_db(), dir / "rsa_aia.p12");
  EXPECT_EQ(chains(), (std::vector<std::vector<Bytes>>{{certificate(dir / "rsa_aia.pem")}}));
  EXPECT_EQ(server.requests().size(), 4u) << "one chain makes at most four fetches, however many addresses it names";
}

TEST(NssStore, AllFetchesOfOneListingShareOneTimeAllowance) {
  // Two identities, each naming four addresses on a network that accepts and goes silent:
  // fetched one by one with their own limits, they would hold the listing for 8 x 10 s.
  TestServer silent(TestServer::silent());
  TempHome home;
  std::vector<std::string> urls;
  for (int i = 0; i < 4; ++i) urls.push_back(silent.origin() + "/" + std::to_string(i));
  signer_with_issuer_address(home.path(), urls, "rsa");
  signer_with_issuer_address(home.path(), urls, "ec");
  home.make_db(home.shared_db());
  home.import_p12(home.shared_db(), home.path() / "rsa_aia.p12");
  home.import_p12(home.shared_db(), home.path() / "ec_aia.p12");
  // The whole listing gets a 400 ms allowance; both identities must still be listed, with chains
  // that are simply not extended.
  auto listed = keychain::identities(std::chrono::milliseconds(400));
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->size(), 2u);
  // The first fetch spends the allowance; at most a sliver is left for one more.
  ASSERT_TRUE(silent.wait_for_requests(1, std::chrono::seconds(5)));
  // At most two requests, out of the eight addresses the two identities name.
  EXPECT_LE(silent.requests().size(), 2u);
}

}  // namespace
}  // namespace certstore
