// Finding the default Firefox profile from profiles.ini.
#include "databases.h"

#include <gtest/gtest.h>

namespace certstore {
namespace {

// Each case feeds profiles.ini text and the Firefox folder to default_firefox_profile. Together
// the cases fix the order of preference: the install section's Default beats a profile marked
// Default=1, which beats a lone profile. A path with IsRelative=0 is used as given, even on CRLF
// lines. Several profiles with no default, no profile at all, or empty text give std::nullopt.
TEST(DefaultFirefoxProfile, FollowsProfilesIni) {
  const std::filesystem::path dir = "/home/u/.mozilla/firefox";
  struct Case {
    const char* name;
    const char* ini;
    std::optional<std::filesystem::path> expected;
  } cases[] = {
      {"the installation's default wins",
       "[Profile1]\nName=old\nIsRelative=1\nPath=old.default\nDefault=1\n\n"
       "[Install4F96D1932A9F858E]\nDefault=abc.default-release\nLocked=1\n",
       dir / "abc.default-release"},
      {"the profile marked default",
       "[General]\nStartWithLastProfile=1\n[Profile0]\nPath=a.first\nIsRelative=1\n"
       "[Profile1]\nPath=b.second\nIsRelative=1\nDefault=1\n",
       dir / "b.second"},
      {"an absolute path", "[Profile0]\r\nName=x\r\nIsRelative=0\r\nPath=/srv/profiles/x\r\nDefault=1\r\n",
       std::filesystem::path("/srv/profiles/x")},
      {"the only profile", "[Profile0]\nPath=only.one\nIsRelative=1\n", dir / "only.one"},
      {"several profiles and no default", "[Profile0]\nPath=a\n[Profile1]\nPath=b\n", std::nullopt},
      {"no profile at all", "[General]\nVersion=2\n", std::nullopt},
      {"an empty file", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // All cases share one EXPECT, so the trace names the failing case in the output.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(default_firefox_profile(c.ini, dir), c.expected);
  }
}

}  // namespace
}  // namespace certstore
