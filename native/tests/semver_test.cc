/*
 * Checks that strings semver::parse accepts, including pre-release and build parts, come back
 * unchanged from semver::to_string, and that it refuses strings that are not versions.
 */
#include "semver.h"

#include <gtest/gtest.h>

namespace {

TEST(SemVer, ParsesAndWritesBack) {
  for (const char* text : {"0.3.4", "1.2.3", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
                           "1.0.0-x.7.z.92", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
                           "1.0.0+21AF26D3--117B344092BD", "18446744073709551615.0.0"}) {
    auto v = semver::parse(text);
    ASSERT_TRUE(v) << text << ": " << v.error();
    EXPECT_EQ(semver::to_string(*v), text);
  }
  auto v = semver::parse("0.3.4");
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 3u);
  EXPECT_EQ(v->patch, 4u);
}

TEST(SemVer, RefusesWhatIsNotAVersion) {
  // Refused: missing or extra parts, leading zeros, empty identifiers, '_', spaces, a 'v' prefix,
  // and a major one past the largest one accepted above.
  for (const char* text :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b",
        "1.2.3-a_b", " 1.2.3", "1.2.3 ", "v1.2.3", "-1.2.3", "1.2.x", "18446744073709551616.0.0"})
    EXPECT_FALSE(semver::parse(text)) << text;
}

}  // namespace
