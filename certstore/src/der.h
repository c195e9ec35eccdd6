// A strict DER reader and writer for the few structures the signed-attribute checks read.
//
// Neither NSS's nor OpenSSL's decoders enforce DER's SET OF rules, so the reader here does:
// every SET OF it decodes is brought into DER order (ascending by complete encodings) and a
// SET OF with two equal elements is refused; lengths must be definite and minimal; nothing
// may follow a decoded value. Values the checks never interpret are kept as `Any`: their
// outer tag and length are checked, their content is carried unchanged.
//
// Every error is one line naming the byte offset concerned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zarto/result.h"

namespace certstore::der {

using Bytes = std::vector<std::uint8_t>;
using Input = std::span<const std::uint8_t>;

// Identifier octets of the universal types the reader knows (low tag numbers only).
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kObjectIdentifier = 0x06;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kSet = 0x31;

// Any one element: its identifier octet and its content octets.
struct Any {
  std::uint8_t tag = 0;
  Bytes content;
  bool operator==(const Any&) const = default;
};

// An OBJECT IDENTIFIER as its content octets (validated when read).
struct Oid {
  Bytes content;
  bool operator==(const Oid&) const = default;
};

// RFC 5652 Attribute; `values` is in DER order after reading.
struct Attribute {
  Oid type;
  std::vector<Any> values;
};

// RFC 5280 AlgorithmIdentifier.
struct AlgorithmIdentifier {
  Oid algorithm;
  std::optional<Any> parameters;
};

// RFC 5035 ESSCertIDv2; an absent hash algorithm stands for SHA-256.
struct EssCertIdV2 {
  std::optional<AlgorithmIdentifier> hash_algorithm;
  Bytes cert_hash;
  std::optional<Any> issuer_serial;
};

// RFC 5035 SigningCertificateV2.
struct SigningCertificateV2 {
  std::vector<EssCertIdV2> certs;
  std::optional<Any> policies;
};

// Decoders: exactly one value of the type, nothing after it.
zarto::Result<std::vector<Attribute>> decode_attribute_set(Input in);
zarto::Result<Oid> decode_oid(Input in);
zarto::Result<Bytes> decode_octet_string(Input in);
zarto::Result<SigningCertificateV2> decode_signing_certificate_v2(Input in);

// Encoders: DER. Results are values so that a value too large to encode is an error, not
// a crash.
zarto::Result<Bytes> encode(const std::vector<Attribute>& set);
zarto::Result<Bytes> encode(const Any& value);

// Dotted decimal text of an identifier, e.g. "1.2.840.113549.1.7.1".
std::string dotted(const Oid& oid);

}  // namespace certstore::der
