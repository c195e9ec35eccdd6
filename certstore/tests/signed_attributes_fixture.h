// Test helpers: a small DER writer, signed-attribute blocks made the way the page makes
// them (contentType id-data, messageDigest, signingCertificateV2 with one ESSCertIDv2 of
// certHash and issuerSerial, hash algorithm omitted), and OpenSSL as the independent judge
// of signatures.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace certstore::testing {

using Bytes = std::vector<std::uint8_t>;

inline constexpr const char* kContentType = "1.2.840.113549.1.9.3";
inline constexpr const char* kMessageDigest = "1.2.840.113549.1.9.4";
inline constexpr const char* kSigningTime = "1.2.840.113549.1.9.5";
inline constexpr const char* kSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";
inline constexpr const char* kIdData = "1.2.840.113549.1.7.1";
inline constexpr const char* kIdSignedData = "1.2.840.113549.1.7.2";
inline constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";
inline constexpr const char* kSha1 = "1.3.14.3.2.26";

Bytes tlv(std::uint8_t tag, const Bytes& content);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes seq(std::initializer_list<Bytes> parts);
Bytes set_as_given(std::initializer_list<Bytes> parts);  // no sorting
Bytes set_sorted(std::vector<Bytes> parts);              // DER order
Bytes oid(const std::string& dotted);
Bytes octets(const Bytes& content);
Bytes null_value();
Bytes attribute(const char* type, std::initializer_list<Bytes> values);

Bytes sha256(const Bytes& data);

// The parts of the signingCertificateV2 value the page writes for `certificate`.
struct CertificateParts {
  Bytes cert_hash;      // SHA-256 of the certificate
  Bytes issuer_serial;  // IssuerSerial { GeneralNames { [4] issuer Name }, serialNumber }
};
CertificateParts parts_of(const Bytes& certificate);

// ESSCertIDv2 and the whole attribute.
Bytes ess_cert_id_v2(const Bytes& cert_hash, const Bytes& issuer_serial, const Bytes& hash_algorithm = {});
Bytes signing_certificate_v2_attribute(std::initializer_list<Bytes> ess_cert_ids, const Bytes& policies = {});

// The block the page writes for `certificate` over `message_digest`.
Bytes page_signed_attributes(const Bytes& certificate, const Bytes& message_digest);

// A small self-signed certificate (EC key), made in process.
Bytes make_test_certificate(const std::string& common_name, long serial);

// Whether `signature` is a valid RSA PKCS#1 v1.5 SHA-256 signature of `data` under the
// public key of `certificate`, as OpenSSL sees it.
bool openssl_verifies(const Bytes& certificate, const Bytes& data, const Bytes& signature);

}  // namespace certstore::testing
