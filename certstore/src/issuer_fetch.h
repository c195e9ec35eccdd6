// Fetching a missing intermediate certificate from the address that a certificate's
// authority-information-access extension names. Only http and https are followed (also on
// redirects), the reply is bounded in size and time, the proxy is the program's choice
// (zarto/http_proxy.h), and nothing fetched is stored.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "zarto/result.h"

namespace certstore::fetch {

using Bytes = std::vector<unsigned char>;

struct Limits {
  std::size_t max_bytes = 64 * 1024;             // an intermediate is a few KiB
  std::chrono::milliseconds time{10'000};        // the whole exchange
};

// Whether `url` is one the fetch follows: an http or https address.
bool is_fetchable(const std::string& url);

// The body of a successful GET of `url` (status below 400), or why it failed.
zarto::Result<Bytes> get(const std::string& url, const Limits& limits = {});

}  // namespace certstore::fetch
