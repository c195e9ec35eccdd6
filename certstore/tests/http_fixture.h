// Tiny servers on 127.0.0.1 for tests.
#pragma once

#include <atomic>
#include <thread>

#include "signed_attributes_fixture.h"

namespace certstore::testing {

// Answers every HTTP request with one body.
class HttpServer {
 public:
  explicit HttpServer(Bytes body);
  ~HttpServer();
  int port() const { return port_; }
  int requests() const { return requests_; }

 private:
  void serve();
  Bytes body_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Accepts connections on 127.0.0.1, counts them and never answers: a network that lets a
// client in and then goes silent.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace certstore::testing
