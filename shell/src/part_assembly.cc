#include "part_assembly.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "large_buffer.h"

namespace webshell::detail {

namespace {

constexpr std::size_t kMaxCallIdLength = 64;

bool is_valid_call_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxCallIdLength) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
}

// A decimal number of digits only (no sign, no spaces), as the page writes it.
std::optional<std::size_t> parse_number(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

zarto::Error PartAssembly::refuse(const void* view, const std::string& call_id, std::string message) {
  calls_.erase({view, call_id});
  auto& refused = refused_[view];
  if (std::find(refused.begin(), refused.end(), call_id) == refused.end()) {
    refused.push_back(call_id);
    if (refused.size() > limits_.max_pending) refused.pop_front();
  }
  return zarto::Error{std::move(message)};
}

zarto::Result<std::optional<Bytes>> PartAssembly::add(const void* view, std::string_view call_id,
                                                      std::string_view part, Bytes bytes) {
  if (!is_valid_call_id(call_id))
    return zarto::fail("a part of a call needs a call id of 1 to 64 letters, digits, - or _");
  const std::string id(call_id);
  if (auto r = refused_.find(view); r != refused_.end() && std::ranges::count(r->second, id) > 0)
    return zarto::fail("an earlier part of this call was refused");

  auto slash = part.find('/');
  auto index = parse_number(part.substr(0, slash));
  auto count = slash == std::string_view::npos ? std::nullopt : parse_number(part.substr(slash + 1));
  if (!index || !count) return refuse(view, id, "the part of a call must be given as index/count");
  if (*count < 2 || *count > limits_.max_parts)
    return refuse(view, id, "a call may come in 2 to " + std::to_string(limits_.max_parts) + " parts, not " +
                                std::to_string(*count));
  if (*index >= *count) return refuse(view, id, "the part index must be below the number of parts");

  auto it = calls_.find({view, id});
  if (it == calls_.end()) {
    if (pending(view) >= limits_.max_pending)
      return zarto::fail("too many calls in parts are waiting for their other parts");
    it = calls_.emplace(Key{view, id}, Collecting{}).first;
    it->second.count = *count;
    it->second.parts.resize(*count);
  }
  Collecting& c = it->second;
  if (c.count != *count) return refuse(view, id, "the parts of a call disagree on their number");
  if (c.parts[*index]) return refuse(view, id, "a part of a call came twice");
  if (bytes.size() > limits_.max_total - c.total)
    return refuse(view, id, "the body of a call may hold at most " + std::to_string(limits_.max_total) + " bytes");
  c.total += bytes.size();
  c.parts[*index] = std::move(bytes);
  if (++c.received < c.count) return std::optional<Bytes>{};

  Bytes joined = reserved_bytes(c.total);
  for (auto& part : c.parts) joined.insert(joined.end(), part->begin(), part->end());
  calls_.erase(it);
  return std::optional<Bytes>{std::move(joined)};
}

void PartAssembly::drop_view(const void* view) {
  std::erase_if(calls_, [view](const auto& entry) { return entry.first.first == view; });
  refused_.erase(view);
}

std::size_t PartAssembly::pending(const void* view) const {
  return static_cast<std::size_t>(
      std::ranges::count_if(calls_, [view](const auto& entry) { return entry.first.first == view; }));
}

}  // namespace webshell::detail
