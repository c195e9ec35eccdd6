// One test PKI per process whose authority the HTTP client trusts (through the test
// build's hook), for the local HTTPS servers.
#pragma once

#include "test_server.h"
#include "zarto/trust_roots.h"

namespace testing_support {

inline const TestPki& trusted_pki() {
  static const TestPki pki;
  static const bool trusted = (http::add_test_trust_root(read_file(pki.ca_cert)), true);
  (void)trusted;
  return pki;
}

inline TlsContext trusted_tls() { return TlsContext::server(trusted_pki().server_cert, trusted_pki().server_key); }

}  // namespace testing_support
