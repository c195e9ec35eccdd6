// Owning handles for NSS values: each released exactly once, by its destructor, on every
// path. All of them must be gone before the session that opened NSS closes it.
#pragma once

#include <cert.h>
#include <keyhi.h>
#include <nss.h>
#include <pk11pub.h>
#include <secitem.h>

#include <memory>

#include "zarto/releaser.h"

namespace certstore::nss {

using zarto::Releaser;

using CertificatePtr = std::unique_ptr<CERTCertificate, Releaser<CERT_DestroyCertificate>>;
using CertificateListPtr = std::unique_ptr<CERTCertList, Releaser<CERT_DestroyCertList>>;
using PrivateKeyPtr = std::unique_ptr<SECKEYPrivateKey, Releaser<SECKEY_DestroyPrivateKey>>;
using SlotListPtr = std::unique_ptr<PK11SlotList, Releaser<PK11_FreeSlotList>>;
using InitContextPtr = std::unique_ptr<NSSInitContext, Releaser<NSS_ShutdownContext>>;
using ArenaPtr = std::unique_ptr<PLArenaPool, Releaser<[](PLArenaPool* a) { PORT_FreeArena(a, PR_FALSE); }>>;
// A SECItem whose data NSS allocated (a signature, an extension value); the item itself is
// the caller's.
using ItemDataPtr = std::unique_ptr<SECItem, Releaser<[](SECItem* i) { SECITEM_FreeItem(i, PR_FALSE); }>>;

}  // namespace certstore::nss
