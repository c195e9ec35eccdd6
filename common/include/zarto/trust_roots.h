// The root certificates the program's TLS trusts: the public set built into the program,
// never the system's trust settings.
#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

namespace http {

// The built-in roots as one PEM text (plus any test roots in the test build).
std::string trust_roots_pem();

struct X509StoreRelease {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreRelease>;

// The same roots as one certificate store, parsed once for the whole process (again only
// after a test root was added); each caller gets its own reference. Never null.
X509StorePtr trust_store();

#ifdef ZARTO_TEST_BUILD
// Test build only: trusts one more root (PEM), so that a local HTTPS server with a test
// certificate authority can be reached. Lasts for the rest of the process.
void add_test_trust_root(std::string_view pem);
#endif

}  // namespace http
