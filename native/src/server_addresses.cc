#include "server_addresses.h"

#include <cstdlib>

#include "network_settings.h"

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

std::string website_origin() {
#ifdef ZARTO_TEST_BUILD
  if (const char* host = test_setting(kTestWebsiteHostVariable)) return std::string("https://") + host;
#endif
  return kWebsiteOrigin;
}

}  // namespace app::settings
