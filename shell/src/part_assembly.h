// Large raw bodies travel from the page in parallel parts (one fetch carries only so much
// per second here); this collects the parts of each call until the body is whole. Every
// call announces its whole size with its first part, and that size is held against one
// byte budget per web view before any of its bytes are read; each part is read only up to
// its share. A call that hears nothing for a while is dropped with its parts. Main thread
// only, like the scheme handler that feeds it; the time is given, never read here.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webshell/call.h"
#include "zarto/result.h"

namespace webshell::detail {

// The headers that mark a request as one part of a call; the command never sees them.
inline constexpr std::string_view kCallIdHeader = "x-shell-call";    // random id per call
inline constexpr std::string_view kPartHeader = "x-shell-part";      // "<index>/<count>"
inline constexpr std::string_view kCallSizeHeader = "x-shell-size";  // bytes of the whole body
// Content type of the empty answer to a part that did not complete its call.
inline constexpr std::string_view kPartReceivedMediaType = "application/x-shell-part-received";
// How the page cuts a raw body: above this size, into this many parts, each but the last
// ceil(size / count) bytes long.
inline constexpr std::size_t kPartThreshold = 8 * 1024 * 1024;
inline constexpr std::size_t kPartCount = 8;

class PartAssembly {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    std::size_t max_parts = 64;                 // parts of one call
    std::size_t max_pending = 16;               // incomplete calls per web view
    std::size_t budget = std::size_t{1} << 30;  // announced bytes of one view's incomplete calls
    std::chrono::milliseconds silence{60'000};  // an incomplete call silent this long is dropped
  };

  // One part about to be read: `size` is its share of the call, the most its read may take.
  struct Slot {
    std::string call_id;
    std::size_t index = 0;
    std::size_t size = 0;
  };

  PartAssembly() = default;
  explicit PartAssembly(Limits limits) : limits_(limits) {}

  // Checks the headers of one part of a call of `view` before its body is read; the call's
  // size is held against the view's budget from its first part on. An error drops the call
  // and its later parts get the same error.
  zarto::Result<Slot> begin(const void* view, std::string_view call_id, std::string_view part, std::string_view size,
                            Clock::time_point now);
  // Takes the body read for `slot` (or why it could not be read). The joined body once the
  // last part is in, nothing while parts are missing, or an error, which drops the call.
  zarto::Result<std::optional<Bytes>> add(const void* view, const Slot& slot, zarto::Result<Bytes> bytes,
                                          Clock::time_point now);
  // Drops the incomplete calls that heard nothing for `limits.silence` before `now`.
  void expire(Clock::time_point now);
  // Forgets every call of `view` (it went away or shows a new page).
  void drop_view(const void* view);

  std::size_t pending(const void* view) const;
  std::size_t held(const void* view) const;  // announced bytes of the view's incomplete calls
  bool empty() const { return calls_.empty(); }
  const Limits& limits() const { return limits_; }

 private:
  enum class PartState { missing, reading, received };
  struct Collecting {
    std::size_t count = 0;
    std::size_t size = 0;  // the whole body, as announced
    std::size_t received = 0;
    std::vector<PartState> states;
    std::vector<Bytes> parts;
    Clock::time_point heard;
  };
  using Key = std::pair<const void*, std::string>;

  zarto::Error refuse(const void* view, const std::string& call_id, std::string message);
  void remember_refused(const void* view, const std::string& call_id, const std::string& message);
  const std::string* refusal(const void* view, const std::string& call_id) const;

  Limits limits_;
  std::map<Key, Collecting> calls_;
  // Ids of refused and dropped calls with the reason, so that their later parts get the same
  // answer rather than start a new collection; the newest few per view are enough, as each
  // call's parts are sent together.
  std::map<const void*, std::deque<std::pair<std::string, std::string>>> refused_;
};

}  // namespace webshell::detail
