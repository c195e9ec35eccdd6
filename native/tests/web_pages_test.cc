// The web pages: their addresses, and the desktop's opener with and without a default
// browser.
#include "web_pages.h"

#include <gtest/gtest.h>

#include "desktop_opener.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using web_pages::Page;

TEST(WebPages, AddressesOnTheCompiledInWebsite) {
  // Addresses use https on the host compiled in as ZARTO_BUILD_WEBSITE_HOST. The home page is the
  // bare "/", and the other pages add a path or a fragment to it.
  const std::string origin = "https://" ZARTO_BUILD_WEBSITE_HOST;
  EXPECT_EQ(web_pages::address(Page::home), origin + "/");
  EXPECT_EQ(web_pages::address(Page::downloads), origin + "/#descargar");
  EXPECT_EQ(web_pages::address(Page::install_guide), origin + "/instalar-certificado/#linux");
}

TEST(WebPagesOpener, OpensTheAddressWithTheDefaultBrowser) {
  // A desktop with a default browser. The opener must hand over exactly the address given to open,
  // and the test waits up to five seconds for it.
  TestDesktop desktop(true);
  const std::string address = web_pages::address(Page::install_guide);
  auto result = web_pages::open(address);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(desktop.wait_for_opened(5s), address);
}

TEST(WebPagesOpener, ReportsTheOpenersRefusalWithoutABrowser) {
  TestDesktop desktop(false);
  const std::string address = web_pages::address(Page::home);
  auto result = web_pages::open(address);
  ASSERT_FALSE(result);
  const std::string lead = "opening " + address + " failed: ";
  EXPECT_TRUE(result.error().starts_with(lead)) << result.error();
  // The error must go beyond the lead, so the opener's own reason is kept in it.
  EXPECT_GT(result.error().size(), lead.size()) << "the opener's description is missing";
}

}  // namespace
