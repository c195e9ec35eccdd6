// A tiny HTTP server on 127.0.0.1 for tests: answers every request with one body.
#pragma once

#include <atomic>
#include <thread>

#include "signed_attributes_fixture.h"

namespace certstore::testing {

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

}  // namespace certstore::testing
