#include "zarto/trust_roots.h"

#include <openssl/pem.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

// The PEM file collected at build time (native/network.cmake), placed in read-only data.
__asm__(
    ".section .rodata\n"
    ".global zarto_trust_roots_begin\n"
    "zarto_trust_roots_begin:\n"
    ".incbin \"" ZARTO_TRUST_ROOTS_PEM
    "\"\n"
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

// Taken before extra_mutex when both are held.
std::mutex& store_mutex() {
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

// The store made from the roots as they are now; parsed once, until a test root is added.
X509_STORE*& cached_store() {
  static X509_STORE* store = nullptr;
  return store;
}

X509_STORE* parse_store(const std::string& pem) {
  X509_STORE* store = X509_STORE_new();
  if (!store) std::abort();  // out of memory at start: nothing sensible remains to do
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  STACK_OF(X509_INFO)* infos = bio ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
  for (int i = 0; infos && i < sk_X509_INFO_num(infos); ++i)
    if (X509* cert = sk_X509_INFO_value(infos, i)->x509) X509_STORE_add_cert(store, cert);
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  BIO_free(bio);
  return store;
}

}  // namespace

X509StorePtr trust_store() {
  std::lock_guard lock(store_mutex());
  X509_STORE*& store = cached_store();
  if (!store) store = parse_store(trust_roots_pem());
  X509_STORE_up_ref(store);
  return X509StorePtr(store);
}

std::string trust_roots_pem() {
  std::string pem(zarto_trust_roots_begin, zarto_trust_roots_end);
  std::lock_guard lock(extra_mutex());
  if (!extra_roots().empty()) pem += "\n" + extra_roots();
  return pem;
}

#ifdef ZARTO_TEST_BUILD
void add_test_trust_root(std::string_view pem) {
  std::lock_guard store_lock(store_mutex());
  {
    std::lock_guard lock(extra_mutex());
    extra_roots() += std::string(pem) + "\n";
  }
  X509_STORE_free(std::exchange(cached_store(), nullptr));
}
#endif

}  // namespace http
