/*
 * Writes DER by hand and builds the signed-attribute block and its signingCertificateV2 value from
 * it, with OpenSSL used only to read a certificate's issuer Name and serial and to hash the
 * certificate. tlv is the base of every encoder; seq and the two set builders wrap concatenated
 * parts, and attribute pairs an OID with a sorted value set. OpenSSL also makes self-signed EC
 * certificates and checks RSA signatures, and its failures throw std::runtime_error.
 */
#include "signed_attributes_fixture.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace certstore::testing {

// Lengths under 128 take one byte; longer ones use the long form, big-endian length bytes after
// 0x80 plus their count, so 300 bytes of content gives 82 01 2C.
Bytes tlv(std::uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    Bytes len;
    for (; n; n >>= 8) len.insert(len.begin(), static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes seq(std::initializer_list<Bytes> parts) { return tlv(0x30, cat(parts)); }
Bytes set_as_given(std::initializer_list<Bytes> parts) { return tlv(0x31, cat(parts)); }

// Orders the complete encodings byte by byte, a shorter one ahead of any longer one it begins;
// set_as_given keeps the caller's order instead.
Bytes set_sorted(std::vector<Bytes> parts) {
  std::sort(parts.begin(), parts.end());
  Bytes content;
  for (const auto& p : parts) content.insert(content.end(), p.begin(), p.end());
  return tlv(0x31, content);
}

// Needs at least two arcs, each a decimal number (std::stoull throws otherwise); the first two
// share one value, 40 times the first plus the second, so 1.2.840 encodes as 2A 86 48.
Bytes oid(const std::string& dotted) {
  std::vector<unsigned long long> arcs;
  std::stringstream in(dotted);
  for (std::string arc; std::getline(in, arc, '.');) arcs.push_back(std::stoull(arc));
  Bytes content;
  auto put = [&](unsigned long long v) {
    Bytes b{static_cast<std::uint8_t>(v & 0x7f)};
    // Base 128, most significant group first, high bit on every byte but the last: 840 is 6 × 128
    // + 72, giving 86 48.
    for (v >>= 7; v; v >>= 7) b.insert(b.begin(), static_cast<std::uint8_t>(0x80 | (v & 0x7f)));
    content.insert(content.end(), b.begin(), b.end());
  };
  put(arcs[0] * 40 + arcs[1]);
  for (std::size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
  return tlv(0x06, content);
}

Bytes octets(const Bytes& content) { return tlv(0x04, content); }
Bytes null_value() { return {0x05, 0x00}; }

Bytes attribute(const char* type, std::initializer_list<Bytes> values) {
  return seq({oid(type), set_sorted(std::vector<Bytes>(values))});
}

Bytes sha256(const Bytes& data) {
  Bytes d(SHA256_DIGEST_LENGTH);
  SHA256(data.data(), data.size(), d.data());
  return d;
}

namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr parse(const Bytes& der) {
  const unsigned char* p = der.data();
  X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!x) throw std::runtime_error("not a certificate");
  return x;
}

template <class T, class F>
Bytes i2d(const T* value, F encode) {
  // With a null output pointer the encoder allocates the buffer itself, which is copied out and
  // released.
  unsigned char* out = nullptr;
  int n = encode(value, &out);
  if (n <= 0) throw std::runtime_error("encoding failed");
  Bytes b(out, out + n);
  OPENSSL_free(out);
  return b;
}

}  // namespace

// Pairs the SHA-256 of the whole certificate bytes with SEQUENCE { SEQUENCE { A4 around the issuer
// Name }, serial INTEGER }.
CertificateParts parts_of(const Bytes& certificate) {
  X509Ptr x = parse(certificate);
  Bytes issuer =
      i2d(X509_get_issuer_name(x.get()), [](const X509_NAME* n, unsigned char** o) { return i2d_X509_NAME(n, o); });
  Bytes serial = i2d(X509_get0_serialNumber(x.get()),
                     [](const ASN1_INTEGER* i, unsigned char** o) { return i2d_ASN1_INTEGER(i, o); });
  // directoryName is [4] EXPLICIT around the Name, since Name is a CHOICE.
  return {sha256(certificate), seq({seq({tlv(0xa4, issuer)}), serial})};
}

Bytes ess_cert_id_v2(const Bytes& cert_hash, const Bytes& issuer_serial, const Bytes& hash_algorithm) {
  // An empty hash_algorithm or policies adds no bytes, so that field is left out.
  return seq({hash_algorithm, octets(cert_hash), issuer_serial});
}

Bytes signing_certificate_v2_attribute(std::initializer_list<Bytes> ess_cert_ids, const Bytes& policies) {
  return attribute(kSigningCertificateV2, {seq({seq(ess_cert_ids), policies})});
}

Bytes page_signed_attributes(const Bytes& certificate, const Bytes& message_digest) {
  CertificateParts parts = parts_of(certificate);
  return set_sorted({attribute(kContentType, {oid(kIdData)}), attribute(kMessageDigest, {octets(message_digest)}),
                     signing_certificate_v2_attribute({ess_cert_id_v2(parts.cert_hash, parts.issuer_serial)})});
}

Bytes make_test_certificate(const std::string& common_name, long serial) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  X509Ptr x(X509_new());
  // Version value 2 marks an X.509 v3 certificate; validity runs from now for 365 days, and the
  // subject Name doubles as the issuer, so the certificate signs itself with its own P-256 key.
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400L * 365);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(x.get(), name);
  X509_set_pubkey(x.get(), key.get());
  if (!X509_sign(x.get(), key.get(), EVP_sha256())) throw std::runtime_error("signing the test certificate failed");
  return i2d(x.get(), [](const X509* c, unsigned char** o) { return i2d_X509(c, o); });
}

bool openssl_verifies(const Bytes& certificate, const Bytes& data, const Bytes& signature) {
  X509Ptr x = parse(certificate);
  EVP_PKEY* key = X509_get0_pubkey(x.get());
  // Only RSA keys count, so certificates from make_test_certificate, with their EC keys, always
  // give false.
  if (!key || EVP_PKEY_base_id(key) != EVP_PKEY_RSA) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key) != 1) return false;
  if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

}  // namespace certstore::testing
