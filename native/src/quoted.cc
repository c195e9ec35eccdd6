/*
 * Renders a string for a message by walking it one UTF-8 sequence at a time, escaping quotes,
 * backslashes, tab, CR and LF, writing other control characters as hexadecimal code points and
 * copying the rest unchanged, all between double quotes. utf8_sequence finds where each sequence
 * ends and what it encodes, and quoted chooses the output form.
 */
#include "quoted.h"

#include <cstdint>
#include <cstdio>

namespace app {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Length of the valid UTF-8 sequence at the start of `s` and its code point; 0 if none.
std::size_t utf8_sequence(std::string_view s, char32_t& code_point) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t first = byte(0);
  std::size_t length;
  char32_t value;
  if (first < 0x80) {
    code_point = first;
    return 1;
  } else if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
    value = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    value = first & 0x0F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    value = first & 0x07;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. For C3 A9 the lead gives 0x03, then (0x03 << 6) | 0x29
    // = 0xE9.
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
      (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  code_point = value;
  return length;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    char32_t c = 0;
    std::size_t length = utf8_sequence(text, c);
    if (length == 0) {
      out += kReplacement;
      // Only one byte is skipped, so a three-byte sequence cut short after two bytes yields two
      // replacement characters.
      text.remove_prefix(1);
      continue;
    }
    if (c == '"')
      out += "\\\"";
    else if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (is_control(c)) {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
      out += buffer;
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

}  // namespace app
