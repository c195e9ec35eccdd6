#include "http_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace certstore::testing {

namespace {

// A listening socket on 127.0.0.1 and its port.
int listen_on_loopback(int& port) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  // sin_port stays 0, so bind picks a free port, and getsockname reads that port back into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port = ntohs(addr.sin_port);
  return listener;
}

}  // namespace

HttpServer::HttpServer(Bytes body) : body_(std::move(body)) {
  listener_ = listen_on_loopback(port_);
  thread_ = std::thread([this] { serve(); });
}

SilentServer::SilentServer() {
  listener_ = listen_on_loopback(port_);
  thread_ = std::thread([this] {
    std::vector<int> open;  // held until the end, so that clients wait for their own limit
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int c = accept(listener_, nullptr, nullptr);
      if (c < 0) continue;
      ++connections_;
      open.push_back(c);
    }
    for (int c : open) close(c);
  });
}

SilentServer::~SilentServer() {
  stop_ = true;
  thread_.join();
  close(listener_);
}

HttpServer::~HttpServer() {
  stop_ = true;
  thread_.join();
  close(listener_);
}

void HttpServer::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int c = accept(listener_, nullptr, nullptr);
    if (c < 0) continue;
    std::string request;
    char buf[1024];
    // Reads until the blank line that ends the headers, giving up after 2 s of silence, at end of
    // file or on error; a request body is never read.
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 2000) <= 0) break;
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    ++requests_;
    std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/pkix-cert\r\nContent-Length: " +
                       std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
    std::string reply = head + std::string(body_.begin(), body_.end());
    // write may send less than asked, so the loop resumes from `sent` until everything is out or a
    // write fails.
    for (std::size_t sent = 0; sent < reply.size();) {
      ssize_t n = write(c, reply.data() + sent, reply.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    close(c);
  }
}

}  // namespace certstore::testing
