/*
 * Checks app::quoted against a table of exact outputs: text goes inside double quotes, quotes and
 * backslashes are escaped, and control characters and invalid UTF-8 are rewritten.
 */
#include "quoted.h"

#include <gtest/gtest.h>

namespace {

TEST(Quoted, EscapesQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"launch", "\"launch\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u{0}\\u{1}\\u{1f}\\u{7f}\""},
      {"\xC2\x85", "\"\\u{85}\""},                     // NEL, a C1 control
      {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""},  // letters outside ASCII stay
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},                                                       // not UTF-8
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(app::quoted(c.text), c.quoted) << c.text;
}

}  // namespace
