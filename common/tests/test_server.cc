#include "test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

int listen_on_loopback(std::uint16_t port, std::uint16_t& bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  // SO_REUSEADDR lets a fixed port be bound again soon after an earlier test closed it.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0) {
    close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  socklen_t length = sizeof address;
  // With port 0 the kernel picks a free port; getsockname reads back which one was bound, and that
  // becomes port().
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  bound = ntohs(address.sin_port);
  return fd;
}

int connect_to(const std::string& host, std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // host must be a dotted IPv4 literal; no name is resolved, so a target such as localhost:80
  // makes the proxy answer 502.
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Waits for a new connection, or returns -1 once `stopping` says so.
template <class Stopping>
int accept_until(int listener, Stopping stopping) {
  // Polling with a 50 ms timeout instead of blocking in accept lets the loop recheck stopping
  // about twenty times a second, so the destructor's join cannot hang on a quiet socket.
  while (!stopping()) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) return fd;
    }
  }
  return -1;
}

// One accepted connection, plain or TLS.
struct Stream {
  int fd;
  SSL* ssl = nullptr;
  ~Stream() {
    if (ssl) SSL_free(ssl);
    close(fd);
  }
  long read_some(char* buffer, std::size_t size) {
    if (ssl) return SSL_read(ssl, buffer, static_cast<int>(size));
    return ::recv(fd, buffer, size, 0);
  }
  bool write_all(std::string_view data) {
    while (!data.empty()) {
      long n = ssl ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                   : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      // A partial send advances past the n bytes written and tries again; zero or an error gives
      // up and returns false.
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
};

// Reads one request head and body (by Content-Length). False when the peer went away.
bool read_request(Stream& stream, std::string& pending, RecordedRequest& request) {
  char buffer[16384];
  std::size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    long n = stream.read_some(buffer, sizeof buffer);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
  std::istringstream head(pending.substr(0, end));
  // Drops the head and its blank line (end + 4 bytes); what is left in pending is the start of the
  // body.
  pending.erase(0, end + 4);
  std::string line;
  std::getline(head, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::istringstream first(line);
  first >> request.method >> request.target;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    request.headers.emplace_back(line.substr(0, colon), value);
  }
  std::size_t length = 0;
  // A request without Content-Length is taken to have no body.
  if (auto text = request.header("Content-Length")) length = std::stoul(*text);
  while (pending.size() < length) {
    long n = stream.read_some(buffer, sizeof buffer);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
  // Bytes read past the body stay in pending; RecordingProxy sends them upstream after the body.
  request.body = pending.substr(0, length);
  pending.erase(0, length);
  return true;
}

// Copies bytes both ways until either side closes.
void relay(int a, int b) {
  char buffer[16384];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  // A 20-second poll timeout ends a relay with no traffic either way, as do a close, a read error
  // or a short send.
  while (poll(fds, 2, 20'000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      long n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      if (::send(fds[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
    }
  }
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

ServerReply reply(int status, const std::vector<std::pair<std::string, std::string>>& headers, std::string body) {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " Test\r\n";
  for (const auto& [name, value] : headers) bytes += name + ": " + value + "\r\n";
  // Connection: close and an exact Content-Length mark where the body ends, since serve handles
  // one request per connection; a body "seen /x" gives Content-Length: 7.
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return ServerReply{std::move(bytes)};
}

TestServer::Handler TestServer::answering(std::string body, std::string content_type) {
  return [body = std::move(body), content_type = std::move(content_type)](const RecordedRequest&) {
    return reply(200, {{"Content-Type", content_type}}, body);
  };
}

TestServer::Handler TestServer::silent() {
  // Empty bytes with Then::stall: serve writes nothing and holds the connection until the Listener
  // stops.
  return [](const RecordedRequest&) { return ServerReply{"", ServerReply::Then::stall}; };
}

TlsContext TlsContext::server(const std::string& cert_file, const std::string& key_file) {
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx.get(), cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx.get(), key_file.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("cannot load the test server's certificate");
  return TlsContext{ctx};
}

Listener::Listener(std::uint16_t port, std::function<void(int fd)> serve) : serve_(std::move(serve)) {
  socket_ = listen_on_loopback(port, port_);
  // The acceptor starts only after socket_ and port_ are set, so port() is valid as soon as the
  // constructor returns.
  acceptor_ = std::thread([this] {
    for (;;) {
      int fd = accept_until(socket_, [this] {
        std::lock_guard lock(mutex_);
        return stopping_;
      });
      if (fd < 0) return;
      // Connection threads are joined only at shutdown, so a Listener keeps one thread object for
      // every connection it ever accepted.
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] { serve_(fd); });
    }
  });
}

Listener::~Listener() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so the acceptor's next check and the waiters in wait_until_stopped both
    // see it.
    stopping_ = true;
  }
  stopped_.notify_all();
  // The acceptor is joined before connections_ is walked, so no thread can be added during the
  // loop.
  acceptor_.join();
  for (auto& t : connections_) t.join();
  close(socket_);
}

void Listener::wait_until_stopped() const {
  std::unique_lock lock(mutex_);
  // Returns at once if stopping has begun; stalled serve threads block here, which is why the
  // destructor notifies before joining.
  stopped_.wait(lock, [this] { return stopping_; });
}

TestServer::TestServer(Handler handler, std::optional<TlsContext> tls, std::uint16_t port)
    : handler_(std::move(handler)), tls_(std::move(tls)), listener_(port, [this](int fd) { serve(fd); }) {}

std::string TestServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool TestServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void TestServer::serve(int fd) {
  Stream stream{fd};
  if (tls_) {
    stream.ssl = SSL_new(tls_->ctx.get());
    SSL_set_fd(stream.ssl, fd);
    if (SSL_accept(stream.ssl) != 1) return;  // the client may refuse our certificate
  }
  std::string pending;
  RecordedRequest request;
  if (!read_request(stream, pending, request)) return;
  // The handler runs before the request is recorded, so a test woken by wait_for_requests may see
  // a request whose reply is not yet written.
  ServerReply answer = handler_(request);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  changed_.notify_all();
  stream.write_all(answer.bytes);
  if (answer.then == ServerReply::Then::stall) listener_.wait_until_stopped();
  if (stream.ssl) SSL_shutdown(stream.ssl);
}

RecordingProxy::RecordingProxy() : listener_(0, [this](int fd) { serve(fd); }) {}

std::string RecordingProxy::url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }

std::vector<std::string> RecordingProxy::request_lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void RecordingProxy::serve(int fd) {
  Stream client{fd};
  std::string pending;
  RecordedRequest request;
  if (!read_request(client, pending, request)) return;
  {
    std::lock_guard lock(mutex_);
    // Recorded before connecting upstream, so the line appears even when the upstream connection
    // then fails.
    lines_.push_back(request.method + " " + request.target);
  }
  // CONNECT 127.0.0.1:port, or METHOD http://127.0.0.1:port/path.
  std::string authority = request.target;
  std::string path = "/";
  if (request.method != "CONNECT") {
    authority = request.target.substr(request.target.find("://") + 3);
    auto slash = authority.find('/');
    if (slash != std::string::npos) {
      path = authority.substr(slash);
      authority.resize(slash);
    }
  }
  auto colon = authority.rfind(':');
  int upstream =
      connect_to(authority.substr(0, colon), static_cast<std::uint16_t>(std::stoi(authority.substr(colon + 1))));
  if (upstream < 0) {
    client.write_all("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  if (request.method == "CONNECT") {
    client.write_all("HTTP/1.1 200 Connection established\r\n\r\n");
  } else {
    // The request is rewritten to origin form (path only) and Proxy-Connection is dropped; other
    // headers pass as sent.
    std::string forwarded = request.method + " " + path + " HTTP/1.1\r\n";
    for (const auto& [name, value] : request.headers)
      if (!iequals(name, "Proxy-Connection")) forwarded += name + ": " + value + "\r\n";
    // The body and any bytes already read past it are sent first; relay then carries the rest.
    forwarded += "\r\n" + request.body + pending;
    ::send(upstream, forwarded.data(), forwarded.size(), MSG_NOSIGNAL);
  }
  relay(fd, upstream);
  close(upstream);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zarto-net-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

int run(const std::string& command, std::string* output) {
  // Redirecting stderr into the pipe collects both streams in output.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  int status = pclose(pipe);
  if (output) *output = text;
  // A popen failure or a command ended by a signal gives -1 instead of an exit status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

TestPki::TestPki() {
  const std::string d = dir.path();
  ca_cert = d + "/ca.crt";
  server_cert = d + "/server.crt";
  server_key = d + "/server.key";
  tsa_cert = d + "/tsa.crt";
  tsa_key = d + "/tsa.key";
  write_file(d + "/server.ext",
             "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
  write_file(d + "/tsa.ext", "basicConstraints=CA:FALSE\nextendedKeyUsage=critical,timeStamping\n");
  const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
  std::string log;
  // set -e stops at the first failing openssl step, and its output reaches the thrown message; the
  // CA signs the server and TSA certificates with serials 2 and 3.
  std::string script =
      "set -e; cd '" + d + "';" + "openssl req -x509 " + key +
      " -keyout ca.key -out ca.crt -days 2 -subj '/CN=Zarto Test CA'"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign;" +
      "openssl req " + key + " -keyout server.key -out server.csr -subj '/CN=127.0.0.1';" +
      "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -set_serial 2 -days 2 -extfile server.ext -out "
      "server.crt;" +
      "openssl req " + key + " -keyout tsa.key -out tsa.csr -subj '/CN=Zarto Test TSA';" +
      "openssl x509 -req -in tsa.csr -CA ca.crt -CAkey ca.key -set_serial 3 -days 2 -extfile tsa.ext -out tsa.crt";
  if (run("sh -c \"" + script + "\"", &log) != 0)
    throw std::runtime_error("making the test certificates failed: " + log);
}

TestServer::Handler rfc3161_handler(const TestPki& pki) {
  const std::string d = pki.dir.path();
  // openssl ts -reply reads and advances the serial kept in this file, starting from 01.
  write_file(d + "/tsaserial", "01\n");
  write_file(d + "/tsa.cnf",
             "[ tsa ]\ndefault_tsa = tsa_config\n[ tsa_config ]\n"
             "serial = " +
                 d +
                 "/tsaserial\n"
                 "crypto_device = builtin\n"
                 "signer_cert = " +
                 d +
                 "/tsa.crt\n"
                 "certs = " +
                 d +
                 "/ca.crt\n"
                 "signer_key = " +
                 d +
                 "/tsa.key\n"
                 "signer_digest = sha256\n"
                 "default_policy = 1.2.3.4.1\n"
                 "digests = sha256, sha384, sha512\n"
                 "accuracy = secs:1\n"
                 "ess_cert_id_alg = sha256\n");
  // Copies of the handler share this atomic counter, because connections are served on separate
  // threads; each request gets its own .tsq and .tsr file names.
  auto counter = std::make_shared<std::atomic<int>>(0);
  return [d, counter](const RecordedRequest& request) {
    const std::string name = d + "/request-" + std::to_string((*counter)++);
    write_file(name + ".tsq", request.body);
    std::string log;
    if (run("openssl ts -reply -config '" + d + "/tsa.cnf' -queryfile '" + name + ".tsq' -out '" + name + ".tsr'",
            &log) != 0)
      return reply(500, {{"Content-Type", "text/plain"}}, log);
    return reply(200, {{"Content-Type", "application/timestamp-reply"}}, read_file(name + ".tsr"));
  };
}

std::string make_timestamp_query(const TempDir& dir, const std::string& data) {
  write_file(dir.file("data.bin"), data);
  std::string log;
  if (run("openssl ts -query -data '" + dir.file("data.bin") + "' -sha256 -cert -out '" + dir.file("query.tsq") + "'",
          &log) != 0)
    throw std::runtime_error("openssl ts -query failed: " + log);
  return read_file(dir.file("query.tsq"));
}

bool verify_timestamp_reply(const TestPki& pki, const std::string& query, const std::string& reply, std::string* log) {
  TempDir dir;
  write_file(dir.file("q.tsq"), query);
  write_file(dir.file("r.tsr"), reply);
  // The TSA certificate is given as untrusted, so verification must chain it to the CA passed with
  // -CAfile.
  return run("openssl ts -verify -queryfile '" + dir.file("q.tsq") + "' -in '" + dir.file("r.tsr") + "' -CAfile '" +
                 pki.ca_cert + "' -untrusted '" + pki.tsa_cert + "'",
             log) == 0;
}

}  // namespace testing_support
