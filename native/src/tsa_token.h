// Whether a time-stamp token may go into a signature: its signer chains to the time-stamp
// roots the program trusts, and its time lies near this computer's clock. The reply
// travels over plain HTTP, so anyone on the way could answer instead of the server. The
// page checks the rest of the reply (status, imprint, nonce).
#pragma once

#include <chrono>
#include <string>

#include "tsa.h"
#include "zarto/result.h"

namespace tsa {

// How far the token's time may lie from the computer's clock, either way.
inline constexpr std::chrono::minutes kMaxClockDistance{10};

// Checks the token of a time-stamp reply against the roots in `roots_pem` and the clock
// reading `now`. A reply that grants no token passes untouched: the page words the
// server's refusal. Errors: a reply that cannot be read as a TimeStampResp, a token whose
// signer does not chain to the roots (or whose signature does not hold), a token whose
// time is further than kMaxClockDistance from `now`.
zarto::Status check_token(const Bytes& reply, const std::string& roots_pem, std::chrono::system_clock::time_point now);

}  // namespace tsa
