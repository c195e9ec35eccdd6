#include "server_addresses.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "network_settings.h"
#include "timestamp_trust.h"

namespace app::settings {

namespace {

// Read at each use rather than once: the network tests start a server per case in one
// process. The program itself never changes its environment.
[[maybe_unused]] const char* test_setting(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value ? value : nullptr;
}

}  // namespace

std::string timestamp_url() {
#ifdef ZARTO_TEST_BUILD
  if (const char* url = test_setting(kTestTimestampUrlVariable)) return url;
#endif
  return kTimestampUrl;
}

std::string timestamp_trust_pem() {
  std::string pem = kTimestampTrustPem;
#ifdef ZARTO_TEST_BUILD
  if (const char* file = test_setting(kTestTimestampRootVariable)) {
    std::ostringstream extra;
    extra << std::ifstream(file).rdbuf();
    pem += "\n" + extra.str();
  }
#endif
  return pem;
}

std::string website_origin() {
#ifdef ZARTO_TEST_BUILD
  if (const char* host = test_setting(kTestWebsiteHostVariable)) return std::string("https://") + host;
#endif
  return kWebsiteOrigin;
}

}  // namespace app::settings
