// The digest signature with an identity's private key.
#include <cryptohi.h>
#include <secoid.h>

#include "keychain.h"

namespace certstore::keychain {
namespace {

constexpr std::size_t kSha256Length = 32;

// Names a non-RSA key type for the refusal sentence; any type not listed, including unknown ones,
// reads as "not an RSA key".
const char* key_kind(KeyType type) {
  switch (type) {
    case ecKey: return "an elliptic-curve key";
    case dsaKey: return "a DSA key";
    case rsaPssKey: return "an RSA-PSS key";
    default: return "not an RSA key";
  }
}

}  // namespace

zarto::Result<Bytes> sign_sha256_digest(const Bytes& certificate, const Bytes& digest, const PasswordPrompt& prompt) {
  // Checked before any database is opened, so a digest of the wrong length costs no session and no
  // password prompt.
  if (digest.size() != kSha256Length) return zarto::fail("the digest to sign is not 32 bytes long");
  auto session = open_user_databases(prompt);
  if (!session) return std::move(session).take_error();
  auto certs = keychain_identities(**session);
  if (!certs) return std::move(certs).take_error();

  CERTCertificate* match = nullptr;
  // Compares complete DER encodings in search order (the shared database before the profile's), so
  // the first byte-equal identity supplies the key.
  for (const auto& c : *certs)
    if (der_of(c.get()) == certificate) {
      match = c.get();
      break;
    }
  if (!match) return zarto::fail("the certificate is no longer in the certificate database");

  // May ask for the token's password through the session's prompt, since password_arg is passed as
  // the wincx.
  nss::PrivateKeyPtr key(PK11_FindKeyByAnyCert(match, (*session)->password_arg()));
  if (!key)
    return zarto::fail("reading the certificate's private key from the certificate database failed: " +
                       nss::last_error_text());
  // NSS would sign with any key type (an EC key gives an ECDSA signature): only RSA here.
  if (KeyType type = SECKEY_GetPrivateKeyType(key.get()); type != rsaKey)
    return zarto::fail(std::string("the certificate database did not sign: the certificate's key is ") +
                       key_kind(type) + ", and only RSA keys sign documents here");

  // The cast is needed only because a SECItem's data pointer is non-const.
  SECItem digest_item{siBuffer, const_cast<unsigned char*>(digest.data()), static_cast<unsigned>(digest.size())};
  SECItem signature{siBuffer, nullptr, 0};
  // Wraps the digest in the SHA-256 DigestInfo and applies PKCS#1 v1.5.
  if (SGN_Digest(key.get(), SEC_OID_SHA256, &signature, &digest_item) != SECSuccess)
    return zarto::fail("the certificate database did not sign: " + nss::last_error_text());
  // Takes ownership only after a successful signature, so the buffer NSS filled is freed once its
  // bytes are copied into the result.
  nss::ItemDataPtr signature_owner(&signature);
  return Bytes(signature.data, signature.data + signature.len);
}

}  // namespace certstore::keychain
