// The checks on the signed attributes that the page asks us to sign: the block must be the
// DER SET OF Attribute of a CMS signature holding exactly contentType (id-data),
// messageDigest (32 bytes) and signingCertificateV2 naming the signing certificate, in DER
// order. Pure functions of their inputs: no state, no input or output.
#pragma once

#include <string>
#include <vector>

#include "der.h"
#include "zarto/result.h"

namespace certstore::cms {

using Bytes = der::Bytes;

inline constexpr const char* kContentTypeOid = "1.2.840.113549.1.9.3";
inline constexpr const char* kMessageDigestOid = "1.2.840.113549.1.9.4";
inline constexpr const char* kSigningCertificateV2Oid = "1.2.840.113549.1.9.16.2.47";
inline constexpr const char* kIdDataOid = "1.2.840.113549.1.7.1";
inline constexpr const char* kSha256Oid = "2.16.840.1.101.3.4.2.1";

// The SHA-256 digest of `signed_attributes` exactly as received, when every check passes;
// otherwise the sentence of the first check that failed. `certificate` is only hashed.
zarto::Result<Bytes> signed_attributes_digest(const Bytes& certificate, const Bytes& signed_attributes);

// The single value of one attribute decoded as the wanted type, with nothing after it.
template <class T>
zarto::Result<T> only_value(const der::Attribute& attribute);

// Two lower-case hexadecimal digits per byte, no separator.
std::string hex(const Bytes& bytes);

// SHA-256 of `data`.
Bytes sha256(der::Input data);

}  // namespace certstore::cms
