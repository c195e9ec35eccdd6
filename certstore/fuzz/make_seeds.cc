// Writes the fuzzer's seeds: signed-attribute blocks made the way the page makes them.
#include <fstream>
#include <string>

#include "signed_attributes_fixture.h"

using namespace certstore::testing;

// Takes exactly one argument, the output folder; any other count exits with 2 and writes nothing.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  int n = 0;
  // Each call writes the next file in sequence, seed0, seed1 and so on, because `n` is shared
  // across calls.
  auto write = [&](const Bytes& b) {
    std::ofstream(dir + "/seed" + std::to_string(n++), std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  };
  // Three serials give six seeds. For each certificate there is one block made as the page makes
  // it, and one built by hand with a zero messageDigest and an explicit SHA-256 hash algorithm and
  // issuer-serial.
  for (long serial : {1L, 300L, 123456789L}) {
    const Bytes cert = make_test_certificate("Signer " + std::to_string(serial), serial);
    write(page_signed_attributes(cert, sha256(cert)));
    const CertificateParts parts = parts_of(cert);
    write(set_sorted({attribute(kContentType, {oid(kIdData)}), attribute(kMessageDigest, {octets(Bytes(32, 0))}),
                      signing_certificate_v2_attribute(
                          {ess_cert_id_v2(parts.cert_hash, parts.issuer_serial, seq({oid(kSha256), null_value()}))},
                          seq({seq({oid("1.2.3.4")})}))}));
  }
  return 0;
}
