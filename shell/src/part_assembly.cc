/*
 * Gathers the parts of each call, keyed by web view and call id, until the whole body can be
 * joined. For each part, `begin` checks its headers, opens a collection on the first part of a
 * call and marks that part as being read; `add` then stores the part's bytes and, once every part
 * is in, joins them in index order and erases the collection. Any refusal erases the call and
 * keeps its reason in a short per-view list, so later parts of the same id get that reason.
 * `expire` and `drop_view` remove calls that went silent or whose view went away.
 */
#include "part_assembly.h"

#include <algorithm>
#include <charconv>

#include "large_buffer.h"

namespace webshell::detail {

namespace {

// Matches the 1 to 64 in the error message `begin` gives for a bad id.
constexpr std::size_t kMaxCallIdLength = 64;

bool is_valid_call_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxCallIdLength) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
}

// A decimal number of digits only (no sign, no spaces), as the page writes it.
std::optional<std::size_t> parse_number(std::string_view text, std::size_t max_digits) {
  // `max_digits` keeps the text short, and `from_chars` reports a value too large for `size_t` as
  // an error, so overflow also gives nullopt; for an unsigned type it takes no sign.
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Trailing text is refused: "12a" stops parsing at 'a', so `end` falls short.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// The share of part `index` when `size` bytes are cut into `count` parts as the page cuts them.
std::size_t part_size(std::size_t size, std::size_t count, std::size_t index) {
  // For size 10 in 4 parts, slice is 3, giving 3, 3, 3 and 1. For size 2 in 4 parts, slice is 1
  // and part 3 begins at min(2, 3) = 2, so its share is 0.
  const std::size_t slice = (size + count - 1) / count;
  const std::size_t begin = std::min(size, index * slice);
  return std::min(slice, size - begin);
}

}  // namespace

constexpr const char* kExpired = "the call waited too long for its other parts";

// Each id is stored once, and the list is capped at `max_pending` per view, with the oldest
// dropped first.
void PartAssembly::remember_refused(const void* view, const std::string& call_id, const std::string& message) {
  if (refusal(view, call_id)) return;
  auto& refused = refused_[view];
  refused.emplace_back(call_id, message);
  if (refused.size() > limits_.max_pending) refused.pop_front();
}

const std::string* PartAssembly::refusal(const void* view, const std::string& call_id) const {
  auto r = refused_.find(view);
  if (r == refused_.end()) return nullptr;
  for (const auto& [id, message] : r->second)
    if (id == call_id) return &message;
  return nullptr;
}

// Erasing the collection takes its announced size off the view's budget at once, and the reason is
// kept for the call's later parts.
zarto::Error PartAssembly::refuse(const void* view, const std::string& call_id, std::string message) {
  calls_.erase({view, call_id});
  remember_refused(view, call_id, message);
  return zarto::Error{std::move(message)};
}

zarto::Result<PartAssembly::Slot> PartAssembly::begin(const void* view, std::string_view call_id, std::string_view part,
                                                      std::string_view size_text, Clock::time_point now) {
  if (!is_valid_call_id(call_id))
    return zarto::fail("a part of a call needs a call id of 1 to 64 letters, digits, - or _");
  const std::string id(call_id);
  // A call that was already refused gets the same reason again without being recorded a second
  // time.
  if (const std::string* reason = refusal(view, id)) return zarto::fail(*reason);

  auto slash = part.find('/');
  // For "3/8" the index is 3 and the count is 8. Without a slash, `substr(0, npos)` takes the
  // whole text as the index and the count is nullopt.
  auto index = parse_number(part.substr(0, slash), 9);
  auto count = slash == std::string_view::npos ? std::nullopt : parse_number(part.substr(slash + 1), 9);
  if (!index || !count) return refuse(view, id, "the part of a call must be given as index/count");
  if (*count < 2 || *count > limits_.max_parts)
    return refuse(
        view, id,
        "a call may come in 2 to " + std::to_string(limits_.max_parts) + " parts, not " + std::to_string(*count));
  if (*index >= *count) return refuse(view, id, "the part index must be below the number of parts");
  auto size = parse_number(size_text, 15);
  if (!size) return refuse(view, id, "the size of a call in parts must be given in bytes");
  // The size is checked alone first; the check against what the view already holds applies only to
  // a call's first part.
  if (*size > limits_.budget)
    return refuse(view, id, "a call in parts may hold at most " + std::to_string(limits_.budget) + " bytes");

  auto it = calls_.find({view, id});
  if (it == calls_.end()) {
    if (pending(view) >= limits_.max_pending)
      return refuse(view, id, "too many calls in parts are waiting for their other parts");
    // Every new call passes this test, so `held(view)` never exceeds `budget` and the subtraction
    // cannot wrap. With a 1 GiB budget and 900 MiB held, a new 200 MiB call is refused.
    if (*size > limits_.budget - held(view))
      return refuse(
          view, id,
          "the calls in parts of this page would hold more than " + std::to_string(limits_.budget) + " bytes together");
    Collecting fresh;
    fresh.count = *count;
    fresh.size = *size;
    fresh.states.assign(*count, PartState::missing);
    fresh.parts.resize(*count);
    it = calls_.emplace(Key{view, id}, std::move(fresh)).first;
  }
  Collecting& c = it->second;
  // A disagreement refuses the whole call, including the parts already received.
  if (c.count != *count) return refuse(view, id, "the parts of a call disagree on their number");
  if (c.size != *size) return refuse(view, id, "the parts of a call disagree on its size");
  // A part that is being read or was already received counts as coming twice.
  if (c.states[*index] != PartState::missing) return refuse(view, id, "a part of a call came twice");
  c.states[*index] = PartState::reading;
  c.heard = now;
  return Slot{id, *index, part_size(c.size, c.count, *index)};
}

zarto::Result<std::optional<Bytes>> PartAssembly::add(const void* view, const Slot& slot, zarto::Result<Bytes> bytes,
                                                      Clock::time_point now) {
  auto it = calls_.find({view, slot.call_id});
  // The call may have been joined, expired or refused, or this slot never went through `begin`; a
  // remembered reason is preferred over the generic one.
  if (it == calls_.end() || it->second.states.at(slot.index) != PartState::reading) {
    const std::string* reason = refusal(view, slot.call_id);
    return zarto::fail(reason ? *reason : kExpired);
  }
  if (!bytes) return refuse(view, slot.call_id, std::move(bytes).take_error().message);
  // The length must equal the share exactly; a longer read is refused with the same message.
  if (bytes->size() != slot.size) return refuse(view, slot.call_id, "a part of a call is shorter than announced");
  Collecting& c = it->second;
  c.states[slot.index] = PartState::received;
  c.parts[slot.index] = std::move(*bytes);
  c.heard = now;
  // An empty optional tells the caller the part was taken but the body is not whole yet.
  if (++c.received < c.count) return std::optional<Bytes>{};

  Bytes joined = reserved_bytes(c.size);
  for (auto& part : c.parts) {
    joined.insert(joined.end(), part.begin(), part.end());
    Bytes().swap(part);  // given back at once: the joined body is as large as all of them
  }
  // A joined call is not remembered, so a later part with the same id would start a new
  // collection.
  calls_.erase(it);
  return std::optional<Bytes>{std::move(joined)};
}

void PartAssembly::expire(Clock::time_point now) {
  for (auto it = calls_.begin(); it != calls_.end();) {
    // `heard` is the time of the call's latest `begin` or `add`.
    if (now - it->second.heard >= limits_.silence) {
      remember_refused(it->first.first, it->first.second, kExpired);
      it = calls_.erase(it);
    } else {
      ++it;
    }
  }
}

void PartAssembly::drop_view(const void* view) {
  // Each part of the view's incomplete calls is released with its collection, and the view's list
  // of refusals is forgotten too.
  std::erase_if(calls_, [view](const auto& entry) { return entry.first.first == view; });
  refused_.erase(view);
}

std::size_t PartAssembly::pending(const void* view) const {
  // Walks every call of every view; this is bounded by `max_pending` per view.
  return static_cast<std::size_t>(
      std::ranges::count_if(calls_, [view](const auto& entry) { return entry.first.first == view; }));
}

std::size_t PartAssembly::held(const void* view) const {
  std::size_t total = 0;
  for (const auto& [key, c] : calls_)
    if (key.first == view) total += c.size;
  return total;
}

}  // namespace webshell::detail
