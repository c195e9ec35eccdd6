// Large raw bodies travel from the page in parallel parts (one fetch carries only so
// much per second here); this collects the parts of each call until the body is whole.
// Main thread only, like the scheme handler that feeds it.
#pragma once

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

// The two headers that mark a request as one part of a call; the command never sees them.
inline constexpr std::string_view kCallIdHeader = "x-shell-call";  // random id per call
inline constexpr std::string_view kPartHeader = "x-shell-part";    // "<index>/<count>"
// Content type of the empty answer to a part that did not complete its call.
inline constexpr std::string_view kPartReceivedMediaType = "application/x-shell-part-received";

class PartAssembly {
 public:
  struct Limits {
    std::size_t max_parts = 64;                 // parts of one call
    std::size_t max_pending = 16;               // incomplete calls per web view
    std::size_t max_total = std::size_t{2} << 30;  // bytes of one call's joined body
  };

  PartAssembly() = default;
  explicit PartAssembly(Limits limits) : limits_(limits) {}

  // Takes one part of a call of `view`. The joined body once the last part is in, nothing
  // while parts are missing, or an error, after which the call's parts are dropped and its
  // later parts are refused too.
  zarto::Result<std::optional<Bytes>> add(const void* view, std::string_view call_id, std::string_view part,
                                          Bytes bytes);
  // Forgets every call of `view` (it went away or shows a new page).
  void drop_view(const void* view);
  std::size_t pending(const void* view) const;

 private:
  struct Collecting {
    std::size_t count = 0;
    std::size_t received = 0;
    std::size_t total = 0;
    std::vector<std::optional<Bytes>> parts;
  };
  using Key = std::pair<const void*, std::string>;

  zarto::Error refuse(const void* view, const std::string& call_id, std::string message);

  Limits limits_;
  std::map<Key, Collecting> calls_;
  // Ids of refused calls, so that their later parts do not start a new collection; the
  // newest few per view are enough, as each call's parts are sent together.
  std::map<const void*, std::deque<std::string>> refused_;
};

}  // namespace webshell::detail
