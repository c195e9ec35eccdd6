// Owning handles for NSS values: each released exactly once, by its destructor, on every
// path. All of them must be gone before the session that opened NSS closes it.
#pragma once

#include <cert.h>
#include <keyhi.h>
#include <nss.h>
#include <pk11pub.h>
#include <secitem.h>

#include <memory>

namespace certstore::nss {

struct CertificateFree {
  void operator()(CERTCertificate* c) const { CERT_DestroyCertificate(c); }
};
using CertificatePtr = std::unique_ptr<CERTCertificate, CertificateFree>;

struct CertificateListFree {
  void operator()(CERTCertList* l) const { CERT_DestroyCertList(l); }
};
using CertificateListPtr = std::unique_ptr<CERTCertList, CertificateListFree>;

struct PrivateKeyFree {
  void operator()(SECKEYPrivateKey* k) const { SECKEY_DestroyPrivateKey(k); }
};
using PrivateKeyPtr = std::unique_ptr<SECKEYPrivateKey, PrivateKeyFree>;

struct SlotListFree {
  void operator()(PK11SlotList* l) const { PK11_FreeSlotList(l); }
};
using SlotListPtr = std::unique_ptr<PK11SlotList, SlotListFree>;

struct ArenaFree {
  void operator()(PLArenaPool* a) const { PORT_FreeArena(a, PR_FALSE); }
};
using ArenaPtr = std::unique_ptr<PLArenaPool, ArenaFree>;

// A SECItem whose data NSS allocated (a signature, an extension value).
struct ItemDataFree {
  void operator()(SECItem* i) const { SECITEM_FreeItem(i, PR_FALSE); }
};
using ItemDataPtr = std::unique_ptr<SECItem, ItemDataFree>;

struct InitContextFree {
  void operator()(NSSInitContext* c) const { NSS_ShutdownContext(c); }
};
using InitContextPtr = std::unique_ptr<NSSInitContext, InitContextFree>;

}  // namespace certstore::nss
