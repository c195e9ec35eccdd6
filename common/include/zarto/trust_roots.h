// The root certificates the program's TLS trusts: the public set built into the program,
// never the system's trust settings.
#pragma once

#include <string>
#include <string_view>

namespace http {

// The built-in roots as one PEM text (plus any test roots in the test build).
std::string trust_roots_pem();

#ifdef ZARTO_TEST_BUILD
// Test build only: trusts one more root (PEM), so that a local HTTPS server with a test
// certificate authority can be reached. Lasts for the rest of the process.
void add_test_trust_root(std::string_view pem);
#endif

}  // namespace http
