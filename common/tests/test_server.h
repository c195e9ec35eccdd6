// Local servers for the network tests, on 127.0.0.1: an HTTP/1.1 server (optionally over
// TLS) that records every request and answers as a test says, and a forwarding proxy
// that records what passes through it.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const;  // first, any case
};

struct ServerReply {
  enum class Then { close, stall };
  std::string bytes;        // written as they are: status line, headers, body
  Then then = Then::close;  // stall: keep the connection open, silent, until the server stops
};

// A whole reply: status line, the given headers, Content-Length and the body.
ServerReply reply(int status, const std::vector<std::pair<std::string, std::string>>& headers, std::string body);

// Owns an SSL_CTX.
struct TlsContext {
  std::shared_ptr<SSL_CTX> ctx;
  static TlsContext server(const std::string& cert_file, const std::string& key_file);
};

// Accepts connections on 127.0.0.1 and serves each on a thread of its own.
class Listener {
 public:
  // port 0: any free port.
  Listener(std::uint16_t port, std::function<void(int fd)> serve);
  // Stops accepting, wakes the connections waiting in `wait_until_stopped` and joins
  // every thread.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const { return port_; }
  void wait_until_stopped() const;

 private:
  std::function<void(int)> serve_;
  int socket_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable stopped_;
  bool stopping_ = false;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

class TestServer {
 public:
  using Handler = std::function<ServerReply(const RecordedRequest&)>;
  // Answers every request with status 200 and `body` under `content_type`.
  static Handler answering(std::string body, std::string content_type);
  // Reads each request and never answers: a network that lets a client in and goes silent.
  static Handler silent();

  // port 0: any free port.
  explicit TestServer(Handler handler, std::optional<TlsContext> tls = std::nullopt, std::uint16_t port = 0);

  std::uint16_t port() const { return listener_.port(); }
  std::string origin() const;  // http://127.0.0.1:port or https://…
  std::vector<RecordedRequest> requests() const;
  // Waits until at least `count` requests have been recorded.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  void serve(int fd);

  Handler handler_;
  std::optional<TlsContext> tls_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedRequest> requests_;
  Listener listener_;  // last: stopped first, before what its threads use
};

// A proxy that records the request line of every request it is asked to forward (plain
// requests in absolute form, and CONNECT tunnels) and passes the bytes on unchanged.
class RecordingProxy {
 public:
  RecordingProxy();

  std::string url() const;  // http://127.0.0.1:port
  std::vector<std::string> request_lines() const;

 private:
  void serve(int fd);

  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  Listener listener_;  // last: stopped first
};

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a shell command line; returns its exit status and puts its output (stdout and
// stderr) into `output`.
int run(const std::string& command, std::string* output = nullptr);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

// A test certificate authority with a TLS server certificate for 127.0.0.1 and a
// time-stamping certificate, made with the openssl tool (EC P-256, valid two days).
struct TestPki {
  TempDir dir;
  std::string ca_cert, server_cert, server_key, tsa_cert, tsa_key;
  TestPki();
};

// A handler that answers time-stamp requests with `openssl ts -reply`, signed by the
// PKI's time-stamping certificate, under the media type application/timestamp-reply.
TestServer::Handler rfc3161_handler(const TestPki& pki);

// An `openssl ts -query` request for a SHA-256 digest of `data`, with certReq.
std::string make_timestamp_query(const TempDir& dir, const std::string& data);

// Runs `openssl ts -verify` of `reply` against `query`, trusting the PKI's CA; true when
// it passes. `log` gets openssl's output.
bool verify_timestamp_reply(const TestPki& pki, const std::string& query, const std::string& reply, std::string* log);

}  // namespace testing_support
