/*
 * Checks a signed-attribute block and, when every check passes, gives the SHA-256 digest to be
 * signed. signed_attributes_digest first decodes the block with the strict DER reader. It then
 * re-encodes the block to prove it arrived in DER order, and finally checks the three attributes
 * by position. Each attribute's single value is pulled out through only_value, which re-encodes
 * the value and decodes it again as the wanted type. hex and sha256 supply the refusal texts and
 * the hashes, and nothing is kept between calls.
 */
#include "cms.h"

#include <openssl/sha.h>

namespace certstore::cms {
namespace {

using zarto::fail;
using zarto::Result;

constexpr std::size_t kSha256Length = 32;

// Maps each type that only_value is instantiated with onto the strict whole-input decoder for it;
// a type without a specialisation here has no definition, so using it fails at link time.
template <class T>
Result<T> decode_as(der::Input in);
template <>
Result<der::Oid> decode_as(der::Input in) {
  return der::decode_oid(in);
}
template <>
Result<Bytes> decode_as(der::Input in) {
  return der::decode_octet_string(in);
}
template <>
Result<der::SigningCertificateV2> decode_as(der::Input in) {
  return der::decode_signing_certificate_v2(in);
}

}  // namespace

// The value is stored as a raw tag and content, so it is encoded back to DER and then decoded as T
// from that whole encoding; anything left after the value is refused by the decoder.
template <class T>
Result<T> only_value(const der::Attribute& attribute) {
  const std::string type = der::dotted(attribute.type);
  if (attribute.values.size() != 1)
    return fail("attribute " + type + " has " + std::to_string(attribute.values.size()) + " values, not 1");
  auto bytes = der::encode(attribute.values.front());
  if (!bytes) return fail("re-encoding attribute " + type + " failed: " + bytes.error());
  auto value = decode_as<T>(*bytes);
  if (!value) return fail("attribute " + type + " has a malformed value: " + value.error());
  return value;
}

// The template body lives only in this file, so these three types are the only ones other files
// can call it with.
template Result<der::Oid> only_value(const der::Attribute&);
template Result<Bytes> only_value(const der::Attribute&);
template Result<der::SigningCertificateV2> only_value(const der::Attribute&);

std::string hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High nibble then low nibble, e.g. 0xa5 gives "a5".
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0xf]);
  }
  return text;
}

Bytes sha256(der::Input data) {
  Bytes digest(kSha256Length);
  SHA256(data.data(), data.size(), digest.data());
  return digest;
}

// Checks run in a fixed order (structure, DER order, attribute types, then each value) and the
// first sentence that fails is returned unchanged.
Result<Bytes> signed_attributes_digest(const Bytes& certificate, const Bytes& signed_attributes) {
  auto set = der::decode_attribute_set(signed_attributes);
  if (!set) return fail("the signed attributes are not a DER SET OF Attribute: " + set.error());
  auto again = der::encode(*set);
  if (!again) return fail("re-encoding the signed attributes failed: " + again.error());
  // The reader sorts every SET OF, so input out of DER order comes back different.
  if (*again != signed_attributes) return fail("the signed attributes are not in DER order");

  // The type list is built before the shape check so that the refusal names every attribute
  // actually found.
  std::string types;
  for (const auto& a : *set) types += (types.empty() ? "" : ", ") + der::dotted(a.type);
  const auto& attrs = *set;
  // Fixed positions are checked here because the input already equals the reader's sorted
  // re-encoding.
  if (attrs.size() != 3 || der::dotted(attrs[0].type) != kContentTypeOid ||
      der::dotted(attrs[1].type) != kMessageDigestOid || der::dotted(attrs[2].type) != kSigningCertificateV2Oid)
    return fail("expected the signed attributes contentType, messageDigest and signingCertificateV2, got " + types);

  auto content_type = only_value<der::Oid>(attrs[0]);
  if (!content_type) return std::move(content_type).take_error();
  if (der::dotted(*content_type) != kIdDataOid)
    return fail("the contentType attribute is " + der::dotted(*content_type) + ", not id-data (" + kIdDataOid + ")");

  auto digest = only_value<Bytes>(attrs[1]);
  if (!digest) return std::move(digest).take_error();
  if (digest->size() != kSha256Length)
    return fail("the messageDigest attribute has " + std::to_string(digest->size()) +
                " bytes, not a SHA-256 digest's 32");

  auto signing_certificate = only_value<der::SigningCertificateV2>(attrs[2]);
  if (!signing_certificate) return std::move(signing_certificate).take_error();
  if (signing_certificate->certs.empty()) return fail("the signingCertificateV2 attribute names no certificate");
  // Only the first ESSCertIDv2 is compared with the signing certificate; any later entries are not
  // examined.
  const der::EssCertIdV2& id = signing_certificate->certs.front();
  // An absent hash algorithm is SHA-256, the default; its parameters are not examined.
  if (id.hash_algorithm && der::dotted(id.hash_algorithm->algorithm) != kSha256Oid)
    return fail("the signingCertificateV2 hash algorithm is " + der::dotted(id.hash_algorithm->algorithm) +
                ", not SHA-256");
  // The certificate is hashed exactly as given, without decoding, so only a byte-identical
  // certificate matches.
  const Bytes certificate_hash = sha256(certificate);
  if (id.cert_hash != certificate_hash)
    return fail("the signingCertificateV2 attribute names certificate " + hex(id.cert_hash) +
                ", not the signing certificate " + hex(certificate_hash));

  // The digest is taken over the bytes as received, which the order check has already proved equal
  // to their re-encoding.
  return sha256(signed_attributes);
}

}  // namespace certstore::cms
