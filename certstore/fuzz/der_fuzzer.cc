// libFuzzer target for the strict DER reader and the signed-attribute checks. Contract:
// any input may be refused with a sentence, never crash, hang or read out of bounds; and
// whatever the reader accepts, the writer re-encodes into bytes the reader accepts again
// unchanged (decoding is idempotent after one sort).
#include <cstdlib>

#include "cms.h"
#include "der.h"

using namespace certstore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const der::Bytes input(data, data + size);
  static const der::Bytes certificate = {0x30, 0x03, 0x02, 0x01, 0x01};
  (void)cms::signed_attributes_digest(certificate, input);

  if (auto set = der::decode_attribute_set(input)) {
    auto once = der::encode(*set);
    if (!once) std::abort();
    auto again = der::decode_attribute_set(*once);
    if (!again) std::abort();
    auto twice = der::encode(*again);
    if (!twice || *twice != *once) std::abort();
    for (const auto& a : *set) {
      (void)der::dotted(a.type);
      (void)cms::only_value<der::Oid>(a);
      (void)cms::only_value<der::Bytes>(a);
      (void)cms::only_value<der::SigningCertificateV2>(a);
    }
  }
  if (auto sc = der::decode_signing_certificate_v2(input))
    for (const auto& id : sc->certs)
      if (id.hash_algorithm) (void)der::dotted(id.hash_algorithm->algorithm);
  if (auto oid = der::decode_oid(input)) (void)der::dotted(*oid);
  return 0;
}
