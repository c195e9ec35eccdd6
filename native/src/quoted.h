// The quoted form of a value inside a message: between double quotes, with a backslash
// before each double quote and backslash, tab, carriage return and line feed as \t, \r
// and \n, other control characters as \u{…} in lower-case hexadecimal.
#pragma once

#include <string>
#include <string_view>

namespace app {

// Bytes that are not valid UTF-8 are shown as U+FFFD, one per invalid byte.
std::string quoted(std::string_view text);

}  // namespace app
