// Fetching a missing intermediate certificate from the address that a certificate's
// authority-information-access extension names, through the program's HTTP core
// (zarto/http.h): http and https only, also on redirects, never from https down to http,
// the proxy the program chooses and TLS with the built-in roots. The reply is bounded in
// size and time, and nothing fetched is stored.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "zarto/result.h"

namespace certstore::fetch {

using Bytes = std::vector<unsigned char>;

struct Limits {
  std::size_t max_bytes = 64 * 1024;       // an intermediate is a few KiB
  std::chrono::milliseconds time{10'000};  // the whole exchange
};

// Whether `url` is one the fetch follows: an http or https address.
bool is_fetchable(const std::string& url);

// The body of a successful GET of `url`, or why it failed.
zarto::Result<Bytes> get(const std::string& url, const Limits& limits = {});

// One time allowance shared by every fetch of one identity listing, so that a dead network
// costs the listing this much in all, however many identities and addresses it has.
class Allowance {
 public:
  explicit Allowance(std::chrono::milliseconds total) : end_(std::chrono::steady_clock::now() + total) {}
  // The time left, at most `cap`; zero once the allowance is spent.
  std::chrono::milliseconds left(std::chrono::milliseconds cap) const;

 private:
  std::chrono::steady_clock::time_point end_;
};

// The allowance of one listing's fetches.
inline constexpr std::chrono::milliseconds kListingAllowance{10'000};

}  // namespace certstore::fetch
