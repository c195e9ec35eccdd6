/*
 * Checks that locale names become language tags, dropping encoding and modifier suffixes, with C,
 * POSIX and empty names giving an empty tag. Also checks that the preferred-language list is never
 * empty.
 */
#include "languages.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Languages, LocaleNamesBecomeTags) {
  struct Case {
    const char* name;
    const char* tag;
  } cases[] = {{"es_ES.UTF-8", "es-ES"},
               {"es_ES@euro", "es-ES"},
               {"es", "es"},
               {"en_GB.utf8@x", "en-GB"},
               {"C", ""},
               {"POSIX", ""},
               {"C.UTF-8", ""},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(app::language_tag(c.name), c.tag) << c.name;
}

TEST(Languages, NeverEmpty) {
  auto tags = app::preferred_languages();
  ASSERT_FALSE(tags.empty());
  for (const auto& t : tags) EXPECT_FALSE(t.empty());
}

}  // namespace
