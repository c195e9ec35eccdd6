// The identity search and the listing.
#include <secerr.h>

#include <algorithm>

#include "databases.h"
#include "keychain.h"

namespace certstore::keychain {

Bytes der_of(const CERTCertificate* cert) { return Bytes(cert->derCert.data, cert->derCert.data + cert->derCert.len); }

zarto::Result<std::unique_ptr<nss::Session>> open_user_databases(const PasswordPrompt& prompt) {
  return nss::Session::open(certificate_databases(home_folder()), prompt);
}

zarto::Result<std::vector<nss::CertificatePtr>> keychain_identities(const nss::Session& session) {
  std::vector<nss::CertificatePtr> found;
  if (!session.is_open()) return found;
  PORT_SetError(0);
  // "User" certificates are those NSS holds a private key for; listing them needs no login
  // on a database token, while a token that hides its certificates asks for its password.
  nss::CertificateListPtr list(PK11_ListCerts(PK11CertListUser, session.password_arg()));
  if (!list) {
    if (PORT_GetError() == 0) return found;
    return zarto::fail("searching the certificate databases for identities failed: " + nss::last_error_text());
  }
  std::vector<std::pair<std::size_t, nss::CertificatePtr>> ranked;
  for (CERTCertListNode* n = CERT_LIST_HEAD(list); !CERT_LIST_END(n, list); n = CERT_LIST_NEXT(n))
    ranked.emplace_back(session.rank(n->cert), nss::CertificatePtr(CERT_DupCertificate(n->cert)));
  // The shared database is searched before the Firefox profile's.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [rank, cert] : ranked) found.push_back(std::move(cert));
  return found;
}

zarto::Result<std::vector<Identity>> identities(std::chrono::milliseconds fetch_time) {
  // Listing never asks for a password: NSS would ask for the PIN of every smart card that
  // is not marked as showing its certificates publicly, although cards show them anyway.
  static const PasswordPrompt kNever;
  auto session = open_user_databases(kNever);
  if (!session) return std::move(session).take_error();
  std::vector<Identity> result;
  {
    auto certs = keychain_identities(**session);
    if (!certs) return std::move(certs).take_error();
    // Counted from here: the databases are open (and locked) while the chains are built.
    const fetch::Allowance allowance(fetch_time);
    for (const auto& cert : *certs) {
      auto c = chain(**session, cert.get(), allowance);
      if (!c) return std::move(c).take_error();
      result.push_back(Identity{std::move(*c)});
    }
  }
  return result;
}

}  // namespace certstore::keychain
