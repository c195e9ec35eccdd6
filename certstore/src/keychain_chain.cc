// Chain building: NSS gives the certificate and the issuers the open databases hold; it
// fetches nothing, so a missing intermediate is fetched here from the address that the
// last certificate's authority-information-access extension names.
#include <secoid.h>

#include <string>

#include "issuer_fetch.h"
#include "keychain.h"

namespace certstore::keychain {
namespace {

// Bounds on the work one chain may cause: fetches (counted over every address of every
// link, so a certificate naming many addresses cannot hold the listing for long), and
// links in all.
constexpr int kMaxFetches = 4;
constexpr std::size_t kMaxChainLength = 12;

bool self_issued(const CERTCertificate* cert) {
  return SECITEM_CompareItem(&cert->derSubject, &cert->derIssuer) == SECEqual;
}

// The issuer of `child` from one of its caIssuers addresses (http or https), accepted only
// when its subject is the child's issuer and its key verifies the child's signature. Held
// in memory only; nothing is written to a database. Null when none could be had: a chain
// that stays incomplete is still a chain. Each address fetched takes one of `fetches_left`
// and its time from the listing's `allowance`.
nss::CertificatePtr fetch_issuer(CERTCertificate* child, int& fetches_left, const fetch::Allowance& allowance) {
  SECItem extension{siBuffer, nullptr, 0};
  if (CERT_FindCertExtension(child, SEC_OID_X509_AUTH_INFO_ACCESS, &extension) != SECSuccess) return nullptr;
  nss::ItemDataPtr extension_owner(&extension);
  nss::ArenaPtr arena(PORT_NewArena(DER_DEFAULT_CHUNKSIZE));
  if (!arena) return nullptr;
  CERTAuthInfoAccess** entries = CERT_DecodeAuthInfoAccessExtension(arena.get(), &extension);
  for (; entries && *entries && fetches_left > 0; ++entries) {
    const CERTAuthInfoAccess* entry = *entries;
    if (SECOID_FindOIDTag(&entry->method) != SEC_OID_PKIX_CA_ISSUERS) continue;
    if (!entry->location || entry->location->type != certURI) continue;
    const SECItem& uri = entry->location->name.other;
    const std::string url(reinterpret_cast<const char*>(uri.data), uri.len);
    if (!fetch::is_fetchable(url)) continue;
    const auto time = allowance.left(fetch::Limits{}.time);
    if (time.count() <= 0) return nullptr;
    --fetches_left;
    auto body = fetch::get(url, fetch::Limits{.time = time});
    if (!body) continue;
    SECItem der{siBuffer, body->data(), static_cast<unsigned>(body->size())};
    nss::CertificatePtr issuer(CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &der, nullptr, PR_FALSE, PR_TRUE));
    if (!issuer) continue;
    if (SECITEM_CompareItem(&child->derIssuer, &issuer->derSubject) != SECEqual) continue;
    if (CERT_VerifySignedDataWithPublicKeyInfo(&child->signatureWrap, &issuer->subjectPublicKeyInfo, nullptr) !=
        SECSuccess)
      continue;
    return issuer;
  }
  return nullptr;
}

zarto::Status append_chain(std::vector<nss::CertificatePtr>& links, CERTCertificate* from) {
  nss::CertificateListPtr built(CERT_GetCertChainFromCert(from, PR_Now(), certUsageAnyCA));
  if (!built) return zarto::fail("building the certificate chain failed: " + nss::last_error_text());
  for (CERTCertListNode* n = CERT_LIST_HEAD(built); !CERT_LIST_END(n, built); n = CERT_LIST_NEXT(n))
    links.emplace_back(CERT_DupCertificate(n->cert));
  return zarto::ok_status();
}

bool holds(const std::vector<nss::CertificatePtr>& links, const CERTCertificate* cert) {
  for (const auto& l : links)
    if (SECITEM_CompareItem(&l->derCert, &cert->derCert) == SECEqual) return true;
  return false;
}

}  // namespace

zarto::Result<std::vector<Bytes>> chain(const nss::Session&, CERTCertificate* cert, const fetch::Allowance& allowance) {
  std::vector<nss::CertificatePtr> links;
  if (auto s = append_chain(links, cert); !s) return std::move(s).take_error();
  int fetches_left = kMaxFetches;
  while (fetches_left > 0 && !links.empty() && links.size() < kMaxChainLength) {
    CERTCertificate* last = links.back().get();
    if (self_issued(last)) break;
    nss::CertificatePtr issuer = fetch_issuer(last, fetches_left, allowance);
    if (!issuer || holds(links, issuer.get())) break;
    if (auto s = append_chain(links, issuer.get()); !s) return std::move(s).take_error();
  }
  if (links.size() > kMaxChainLength) links.resize(kMaxChainLength);

  std::vector<Bytes> ders;
  for (const auto& l : links) ders.push_back(der_of(l.get()));
  if (ders.empty() || ders.front() != der_of(cert))
    return zarto::fail("the certificate database built a chain that does not start with the identity's certificate");
  return ders;
}

}  // namespace certstore::keychain
