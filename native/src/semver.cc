/*
 * Parses a SemVer text by peeling it from the right. Everything after the first '+' is build
 * metadata, everything after the first '-' of the rest is the pre-release, and what remains must
 * be three dot-separated numbers. Each part is checked as it is split off, and the first failure
 * comes back as one sentence. to_string writes the fields back in the same order.
 */
#include "semver.h"

#include <charconv>

namespace semver {

namespace {

bool is_alnum_hyphen(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

zarto::Result<std::uint64_t> number(std::string_view part, std::string_view what) {
  if (part.empty() || !all_digits(part)) return zarto::fail("the " + std::string(what) + " version is not a number");
  // "0" is accepted and "01" is not. all_digits has already excluded signs, so from_chars fails
  // only on values past 2^64-1.
  if (part.size() > 1 && part[0] == '0') return zarto::fail("the " + std::string(what) + " version has a leading zero");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size())
    return zarto::fail("the " + std::string(what) + " version is too large");
  return value;
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-]; numeric ones of the pre-release
// part without leading zeros.
zarto::Status identifiers(std::string_view s, bool numeric_rule, std::string_view what) {
  while (true) {
    auto dot = s.find('.');
    std::string_view id = s.substr(0, dot);
    if (id.empty()) return zarto::fail("the " + std::string(what) + " has an empty identifier");
    for (char c : id)
      if (!is_alnum_hyphen(c)) return zarto::fail("the " + std::string(what) + " holds an invalid character");
    // This rule applies to the pre-release only, so "rc.01" fails there while build metadata
    // "b.007" passes.
    if (numeric_rule && id.size() > 1 && id[0] == '0' && all_digits(id))
      return zarto::fail("the " + std::string(what) + " has a numeric identifier with a leading zero");
    if (dot == std::string_view::npos) return zarto::ok_status();
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

zarto::Result<Version> parse(std::string_view text) {
  Version v;
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = text.substr(plus + 1);
    if (auto s = identifiers(v.build, false, "build metadata"); !s) return std::move(s).take_error();
    text = text.substr(0, plus);
  }
  // The search runs after the build is cut off, so a '-' inside the build metadata is not taken
  // for the pre-release. Later hyphens stay in the pre-release, as in "1.0.0-x-y".
  auto minus = text.find('-');
  if (minus != std::string_view::npos) {
    v.pre = text.substr(minus + 1);
    if (auto s = identifiers(v.pre, true, "pre-release"); !s) return std::move(s).take_error();
    text = text.substr(0, minus);
  }
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos))
      return zarto::fail("a version has exactly three dot-separated numbers");
    parts[i] = text.substr(0, dot);
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  const char* names[3] = {"major", "minor", "patch"};
  std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = number(parts[i], names[i]);
    if (!n) return std::move(n).take_error();
    *fields[i] = *n;
  }
  return v;
}

std::string to_string(const Version& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) out += "-" + v.pre;
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

}  // namespace semver
