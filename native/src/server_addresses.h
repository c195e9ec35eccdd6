// Where the product's servers are reached: the addresses compiled in (network_settings.h).
// Test builds let the tests name the loopback servers they started on ports of the
// system's choosing, so that several test runs can share a machine.
#pragma once

#include <string>

namespace app::settings {

// "http://host:port/path" of the time-stamp service.
std::string timestamp_url();
// PEM text of the roots that time-stamp tokens must chain to.
std::string timestamp_trust_pem();
// "https://host[:port]" of the product website.
std::string website_origin();

#ifdef ZARTO_TEST_BUILD
// Test builds only: a whole time-stamp URL, a PEM file of one more root for its tokens
// (beside the compiled-in ones), and the website's host with its port.
inline constexpr const char* kTestTimestampUrlVariable = "ZARTO_TEST_TSA_URL";
inline constexpr const char* kTestTimestampRootVariable = "ZARTO_TEST_TSA_TRUST_ROOT";
inline constexpr const char* kTestWebsiteHostVariable = "ZARTO_TEST_WEBSITE_HOST";
#endif

}  // namespace app::settings
