// The NSS side of the library: the identity search, chain building and the digest
// signature. Each operation opens its own session on the user's databases.
#pragma once

#include <vector>

#include "certstore/certstore.h"
#include "issuer_fetch.h"
#include "nss_handles.h"
#include "nss_session.h"
#include "zarto/result.h"

namespace certstore::keychain {

// Certificates that have a private key, in search order: by database, then as NSS lists
// them. The session must outlive the handles.
zarto::Result<std::vector<nss::CertificatePtr>> keychain_identities(const nss::Session& session);

// The DER chain of `cert`: the certificate itself, then the issuers the databases hold and
// any missing intermediate fetched from its authority-information-access address within
// what is left of `allowance`.
zarto::Result<std::vector<Bytes>> chain(const nss::Session& session, CERTCertificate* cert,
                                        const fetch::Allowance& allowance);

// One Identity per identity of the search, in the same order (duplicates included). Asks
// for no password. All fetches of intermediates share `fetch_time` in total.
zarto::Result<std::vector<Identity>> identities(std::chrono::milliseconds fetch_time = fetch::kListingAllowance);

// The RSA PKCS#1 v1.5 signature of a 32-byte SHA-256 digest with the key of the first
// identity whose certificate equals `certificate`.
zarto::Result<Bytes> sign_sha256_digest(const Bytes& certificate, const Bytes& digest, const PasswordPrompt& prompt);

// Opens the user's databases (as found from the home folder).
zarto::Result<std::unique_ptr<nss::Session>> open_user_databases(const PasswordPrompt& prompt);

// The DER bytes of a certificate.
Bytes der_of(const CERTCertificate* cert);

}  // namespace certstore::keychain
