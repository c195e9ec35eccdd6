// What the shell, the page's bridge script and the web-process extension must agree on for
// replies handed over through files. No includes: the extension builds with it alone.
#pragma once

#include <cstddef>

namespace webshell::detail {

// The function the extension gives the page's main frame: takes a token, gives the reply's
// bytes as a Uint8Array once, or null.
inline constexpr const char* kTakeReplyFunction = "__zartoTakeReply";
// A token is this many lower-case hexadecimal digits; it is also the reply file's name.
inline constexpr std::size_t kReplyTokenLength = 32;

}  // namespace webshell::detail
