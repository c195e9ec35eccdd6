#include "zarto/trust_roots.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

// The PEM file collected at build time (native/network.cmake), placed in read-only data.
__asm__(
    ".section .rodata\n"
    ".global zarto_trust_roots_begin\n"
    "zarto_trust_roots_begin:\n"
    ".incbin \"" ZARTO_TRUST_ROOTS_PEM "\"\n"
    ".global zarto_trust_roots_end\n"
    "zarto_trust_roots_end:\n"
    ".byte 0\n"
    ".previous\n");
extern "C" const char zarto_trust_roots_begin[];
extern "C" const char zarto_trust_roots_end[];

namespace http {

namespace {

std::mutex& extra_mutex() {
  static std::mutex m;
  return m;
}

std::string& extra_roots() {
  static std::string roots;
#ifdef ZARTO_TEST_BUILD
  // The real-window tests start the program itself, with a local HTTPS website whose test
  // authority it must trust: they name its PEM file in this variable (test builds only).
  static const bool from_environment = [] {
    if (const char* file = std::getenv("ZARTO_TEST_TRUST_ROOT")) {
      std::ostringstream pem;
      pem << std::ifstream(file).rdbuf();
      roots += pem.str() + "\n";
    }
    return true;
  }();
  (void)from_environment;
#endif
  return roots;
}

}  // namespace

std::string trust_roots_pem() {
  std::string pem(zarto_trust_roots_begin, zarto_trust_roots_end);
  std::lock_guard lock(extra_mutex());
  if (!extra_roots().empty()) pem += "\n" + extra_roots();
  return pem;
}

#ifdef ZARTO_TEST_BUILD
void add_test_trust_root(std::string_view pem) {
  std::lock_guard lock(extra_mutex());
  extra_roots() += std::string(pem) + "\n";
}
#endif

}  // namespace http
