// Time-stamp transport: carries a DER TimeStampReq to the time-stamp server over plain
// HTTP and brings its reply back unparsed. The page builds the request and checks the
// reply itself; here only the outer shape, the reply's media type and the sizes count.
// The `timestamp` command also checks who signed the token and when (tsa_token.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zarto/result.h"

namespace tsa {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kMaxRequest = 256;
inline constexpr std::size_t kMaxReply = 65'536;
inline constexpr const char* kQueryMediaType = "application/timestamp-query";
inline constexpr const char* kReplyMediaType = "application/timestamp-reply";

struct Options {
  std::string url;  // the compiled-in time-stamp URL when empty
  std::chrono::milliseconds time_limit{15'000};
};

// Posts `request` and returns the server's reply body exactly as received, or one
// sentence. The request is checked before anything is sent: non-empty, first byte 0x30
// (a DER SEQUENCE), at most 256 bytes. No redirect is followed. The reply must declare the
// time-stamp reply media type and hold at most 65,536 bytes. Whether its token may be
// trusted is tsa_token.h's question.
zarto::Result<Bytes> timestamp(const Bytes& request, const Options& options = {});

// The time-stamp URL built into the program.
std::string default_url();

}  // namespace tsa
