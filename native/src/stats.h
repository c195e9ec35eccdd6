// Usage events: a one-line form posted to the product website in the background. The
// environment variable ZARTO_PDF_NO_STATS, set to anything (even empty), keeps every
// event inside the program.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "zarto/result.h"

namespace stats {

inline constexpr const char* kOptOutVariable = "ZARTO_PDF_NO_STATS";
// Events waiting to be posted at most; more are dropped while the receiver is slow.
inline constexpr std::size_t kMaxQueuedEvents = 32;

struct Options {
  std::string url;  // the compiled-in event receiver when empty
  std::chrono::milliseconds time_limit{10'000};
  std::string os;  // the platform name the command `platform` answers when empty
};

// Checks the event name (one of "launch", "signed", "sign-failed", "timestamp-failed",
// "no-certificate") and the version and OS texts, then, unless the opt-out is set, queues
// "event=…&version=…&os=…" for the one posting thread, which drops whatever comes back.
// Never waits for the network. Errors: the unknown name, the unexpected version or OS
// text, or a posting thread that could not be started.
zarto::Status send(std::string_view event, std::string_view version, const Options& options = {});

// The form body of one event, as posted.
std::string form(std::string_view event, std::string_view version, std::string_view os);

// The event receiver URL built into the program.
std::string default_url();

}  // namespace stats
