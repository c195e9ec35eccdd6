// One HTTP exchange on libcurl, as every network service of the program makes it: a new
// client per request, one overall time limit from name lookup to the last byte of the
// body, a size limit on the body, statuses 400 to 599 as failures whose body is not read,
// the proxy chosen by the program's own rules (zarto/http_proxy.h), redirects followed as a
// browser follows them (at most 10, never from https down to http), and TLS that trusts
// only the roots built into the program (trust_roots.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zarto/http_proxy.h"

namespace http {

// The final reply's status line and headers, as far as the services look at them.
struct Head {
  long status = 0;
  // The value of the first Content-Type header, its bytes as received with the spaces and
  // tabs around it removed; absent when the reply has none.
  std::optional<std::string> content_type;
};

struct Reply {
  Head head;
  std::string body;
};

// Where an exchange failed. `asking`: no usable reply (no connection, TLS, the time limit
// before the reply's head, too many redirects, a status from 400 to 599). `refused`: the
// caller's head check said no; its sentence is the description. `reading`: the head had
// arrived and the body could not be read whole within the limits.
enum class Stage { asking, refused, reading };

struct Failure {
  Stage stage;
  std::string description;  // libcurl's wording, or the layer's own for its limits
};

using Outcome = std::variant<Reply, Failure>;

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;             // http:// or https:// only
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with POST
  std::chrono::milliseconds time_limit{10'000};
  // The largest body read; one byte more fails the exchange at the reading stage.
  std::size_t body_limit = 0;
  // False: the exchange ends as soon as the final head has arrived; the body is not read.
  bool read_body = true;
  // False: a redirect ends the exchange as an `asking` failure instead of being followed.
  bool follow_redirects = true;
  // Called once with the final head, before any of the body is read; a sentence ends the
  // exchange as a `refused` failure.
  std::function<std::optional<std::string>(const Head&)> check_head;
  // The proxy to use; read from the environment when the exchange starts if absent.
  std::optional<ProxySettings> proxy;
};

// Makes the exchange on the calling thread and returns when it is over or the time limit
// has passed. Holds nothing afterwards: the client and its connections are released.
Outcome exchange(const Request& request);

// Prepares libcurl and OpenSSL for use from several threads and detached threads still
// running at exit. `exchange` calls it; safe to call from any thread, any number of times.
void initialise();

}  // namespace http
