// The signed-attribute checks, as one table of cases: each changes the block that the page
// writes in one way and expects the first failing check's exact sentence.
#include "cms.h"

#include <gtest/gtest.h>

#include "signed_attributes_fixture.h"

namespace certstore {
namespace {

using namespace testing;  // the fixture builders
using Bytes = certstore::testing::Bytes;

// Builds expected sentences without calling cms::hex, which the last test checks on its own. For
// example, {0x0f, 0xa0} gives "0fa0".
std::string hex_text(const Bytes& b) {
  std::string s;
  char buf[3];
  for (auto v : b) {
    // buf holds two digits and the terminator.
    std::snprintf(buf, sizeof buf, "%02x", v);
    s += buf;
  }
  return s;
}

// One row: the block handed to signed_attributes_digest and the exact sentence of its first
// failing check.
struct Case {
  std::string name;
  Bytes block;
  std::string expected;  // empty: the block passes
};

// Prefix of every decoding failure; the decoder's own one-line error follows it.
const std::string kNotDer = "the signed attributes are not a DER SET OF Attribute: ";
// The identifiers actually found follow, comma-separated in the block's DER order. An empty set
// leaves nothing after the colon and space.
const std::string kExpected =
    "expected the signed attributes contentType, messageDigest and signingCertificateV2, got ";

// signer is the certificate each block is checked against; other supplies a certHash and
// issuerSerial that must not be taken for the signer's.
std::vector<Case> cases(const Bytes& signer, const Bytes& other) {
  const CertificateParts mine = parts_of(signer);
  const CertificateParts theirs = parts_of(other);
  // Any 32 bytes serve, since only the digest's length is judged, as the zero-digest row shows.
  const Bytes digest(32, 0x11);
  const Bytes ct = attribute(kContentType, {oid(kIdData)});
  const Bytes md = attribute(kMessageDigest, {octets(digest)});
  const Bytes sc = signing_certificate_v2_attribute({ess_cert_id_v2(mine.cert_hash, mine.issuer_serial)});
  // set_sorted brings elements into DER order, while set_as_given keeps the order written, which
  // is how the misordered and repeated rows are built.
  const Bytes valid = set_sorted({ct, md, sc});
  // Each helper replaces one of the three attributes and re-sorts, so a row differs from valid in
  // that one attribute only.
  auto with_sc = [&](std::initializer_list<Bytes> ids, const Bytes& policies = {}) {
    return set_sorted({ct, md, signing_certificate_v2_attribute(ids, policies)});
  };
  auto with_ct = [&](const Bytes& attr) { return set_sorted({attr, md, sc}); };
  auto with_md = [&](const Bytes& attr) { return set_sorted({ct, attr, sc}); };
  // A single zero byte past the set, so the expected offset is valid.size(), the first byte after
  // it.
  Bytes trailing = valid;
  trailing.push_back(0x00);
  // Only the outer tag changes, to the implicit [0] used inside a SignerInfo; the length and
  // content stay as in valid.
  Bytes signer_info_form = valid;
  signer_info_form[0] = 0xa0;
  // contentType's two values in the wrong order: id-data sorts before id-signedData.
  const Bytes unsorted_values = seq({oid(kContentType), set_as_given({oid(kIdSignedData), oid(kIdData)})});
  // A fourth attribute outside the expected three. The expected sentence lists it second because
  // DER order compares whole encodings, not identifiers alone.
  const Bytes signing_time =
      attribute(kSigningTime, {tlv(0x17, Bytes{'2', '6', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'})});

  // In the last row the trailing NULL sits at 4 + 2 + 34 + issuerSerial length. That is 2 bytes
  // each of the SigningCertificateV2 and certs headers, 2 of the ESSCertIDv2 header, and 34 for
  // the 32-byte certHash with its tag and length. The truncated row's header is 3 bytes, so the
  // content needs size − 3 bytes while size − 4 remain.
  return {
      {"the page's block passes", valid, ""},
      {"a digest of zeros passes", with_md(attribute(kMessageDigest, {octets(Bytes(32, 0))})), ""},
      {"an explicit SHA-256 without parameters passes",
       with_sc({ess_cert_id_v2(mine.cert_hash, mine.issuer_serial, seq({oid(kSha256)}))}), ""},
      {"an explicit SHA-256 with NULL parameters passes",
       with_sc({ess_cert_id_v2(mine.cert_hash, mine.issuer_serial, seq({oid(kSha256), null_value()}))}), ""},
      {"a second ESSCertIDv2, another issuerSerial and policies pass",
       with_sc({ess_cert_id_v2(mine.cert_hash, theirs.issuer_serial), ess_cert_id_v2(theirs.cert_hash, {})},
               seq({seq({oid("1.2.3.4")})})),
       ""},
      {"attributes in the wrong order", set_as_given({md, ct, sc}), "the signed attributes are not in DER order"},
      {"values of one attribute in the wrong order", set_as_given({unsorted_values, md, sc}),
       "the signed attributes are not in DER order"},
      {"an attribute repeated", set_as_given({ct, ct, md, sc}),
       kNotDer + "SET OF at offset 0 holds two equal elements"},
      {"a value repeated", set_as_given({seq({oid(kContentType), set_as_given({oid(kIdData), oid(kIdData)})}), md, sc}),
       // 3 bytes of set header, 2 of the attribute's, 11 of its type: the value set is at 16.
       kNotDer + "SET OF at offset 16 holds two equal elements"},
      {"a byte after the block", trailing, kNotDer + "trailing data at offset " + std::to_string(valid.size())},
      {"the SignerInfo form", signer_info_form, kNotDer + "expected SET OF Attribute at offset 0, found tag 0xa0"},
      {"a length not in its shortest form",
       {0x31, 0x81, 0x00},
       kNotDer + "length at offset 1 is not in its shortest form"},
      {"an indefinite length", {0x31, 0x80, 0x00, 0x00}, kNotDer + "indefinite length at offset 1 is not DER"},
      {"a truncated block", Bytes(valid.begin(), valid.end() - 1),
       kNotDer + "element at offset 0 needs " + std::to_string(valid.size() - 3) + " content bytes, " +
           std::to_string(valid.size() - 4) + " remain"},
      {"an empty set", {0x31, 0x00}, kExpected},
      {"only contentType and messageDigest", set_sorted({ct, md}),
       kExpected + "1.2.840.113549.1.9.3, 1.2.840.113549.1.9.4"},
      {"an extra signing time", set_sorted({ct, md, sc, signing_time}),
       kExpected + "1.2.840.113549.1.9.3, 1.2.840.113549.1.9.5, 1.2.840.113549.1.9.4, 1.2.840.113549.1.9.16.2.47"},
      {"contentType id-signedData", with_ct(attribute(kContentType, {oid(kIdSignedData)})),
       "the contentType attribute is 1.2.840.113549.1.7.2, not id-data (1.2.840.113549.1.7.1)"},
      {"contentType without a value", with_ct(attribute(kContentType, {})),
       "attribute 1.2.840.113549.1.9.3 has 0 values, not 1"},
      {"contentType with two values", with_ct(attribute(kContentType, {oid(kIdData), oid(kIdSignedData)})),
       "attribute 1.2.840.113549.1.9.3 has 2 values, not 1"},
      // As long as the real value, so that the attribute keeps its place in DER order.
      {"messageDigest as an INTEGER", with_md(attribute(kMessageDigest, {tlv(0x02, Bytes(32, 0x11))})),
       "attribute 1.2.840.113549.1.9.4 has a malformed value: expected OCTET STRING at offset 0, found tag 0x02"},
      {"a digest of 31 bytes", with_md(attribute(kMessageDigest, {octets(Bytes(31, 0x11))})),
       "the messageDigest attribute has 31 bytes, not a SHA-256 digest's 32"},
      // Policies keep the attribute longer than messageDigest, so that it stays last.
      {"no certificate named", with_sc({}, seq({seq({oid("1.2.3.4"), octets(Bytes(40, 0))})})),
       "the signingCertificateV2 attribute names no certificate"},
      {"SHA-1 as the hash algorithm",
       with_sc({ess_cert_id_v2(mine.cert_hash, mine.issuer_serial, seq({oid(kSha1), null_value()}))}),
       "the signingCertificateV2 hash algorithm is 1.3.14.3.2.26, not SHA-256"},
      {"the certHash of another certificate", with_sc({ess_cert_id_v2(theirs.cert_hash, mine.issuer_serial)}),
       "the signingCertificateV2 attribute names certificate " + hex_text(theirs.cert_hash) +
           ", not the signing certificate " + hex_text(mine.cert_hash)},
      {"a 20-byte certHash", with_sc({ess_cert_id_v2(Bytes(20, 0xcd), mine.issuer_serial)}),
       "the signingCertificateV2 attribute names certificate " + hex_text(Bytes(20, 0xcd)) +
           ", not the signing certificate " + hex_text(mine.cert_hash)},
      {"an element after issuerSerial", with_sc({seq({octets(mine.cert_hash), mine.issuer_serial, null_value()})}),
       "attribute 1.2.840.113549.1.9.16.2.47 has a malformed value: trailing data at offset " +
           std::to_string(4 + 2 + 34 + mine.issuer_serial.size()) + " inside the ESSCertIDv2 at offset 4"},
  };
}

// Two certificates with different names and serials give distinct hashes and issuerSerials.
TEST(SignedAttributesDigest, AnswersEachCaseWithItsSentence) {
  const Bytes signer = make_test_certificate("Signer", 7);
  const Bytes other = make_test_certificate("Someone Else", 8);
  for (const Case& c : cases(signer, other)) {
    SCOPED_TRACE(c.name);
    // A passing block must digest to SHA-256 of its bytes exactly as given. A failing one must
    // fail with the row's sentence, character for character.
    auto digest = cms::signed_attributes_digest(signer, c.block);
    if (c.expected.empty()) {
      ASSERT_TRUE(digest) << digest.error();
      EXPECT_EQ(*digest, sha256(c.block));
    } else {
      ASSERT_FALSE(digest);
      EXPECT_EQ(digest.error(), c.expected);
    }
  }
}

// An empty input gives an empty string, and leading zeros are kept for each byte.
TEST(Hex, WritesTwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(cms::hex({}), "");
  EXPECT_EQ(cms::hex({0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
}

}  // namespace
}  // namespace certstore
