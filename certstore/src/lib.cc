// The public operations.
#include <set>

#include "certstore/certstore.h"
#include "cms.h"
#include "keychain.h"

namespace certstore {

zarto::Result<std::vector<Identity>> identities() {
  auto all = keychain::identities();
  if (!all) return all;
  // The first identity with a given certificate stays; later ones go, whatever their chain.
  std::set<Bytes> seen;
  std::vector<Identity> kept;
  for (auto& identity : *all)
    if (seen.insert(identity.chain.front()).second) kept.push_back(std::move(identity));
  return kept;
}

zarto::Result<Bytes> sign_signed_attributes(const Bytes& certificate, const Bytes& signed_attributes,
                                            const PasswordPrompt& prompt) {
  auto digest = cms::signed_attributes_digest(certificate, signed_attributes);
  if (!digest) return digest;
  return keychain::sign_sha256_digest(certificate, *digest, prompt);
}

}  // namespace certstore
