// The one reply of a command call and its encoding on the wire.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "webshell/call.h"

namespace webshell {

// Raw reply bytes still in a file: all of an open file from its start. A large one reaches
// the page through a reply file copied inside the kernel (a 50 MB read and write in user
// memory take ten times as long here); a small one is read into the reply. Copies share the
// descriptor, closed with the last of them.
class FileBody {
 public:
  // Takes `fd`; `size` (as the file's status gave it) only chooses the way. A failure to
  // read it later is reported as `failure` followed by the system's text.
  FileBody(int fd, std::size_t size, std::string failure);
  int fd() const { return *fd_; }
  std::size_t size() const { return size_; }
  // The file's bytes from its start to its end, or the failure sentence.
  zarto::Result<Bytes> read() const;

 private:
  std::shared_ptr<const int> fd_;
  std::size_t size_;
  std::string failure_;
};

// Success with a JSON value, success with raw bytes (in memory or in a file), or failure
// with one sentence.
using Reply = std::variant<nlohmann::json, Bytes, zarto::Error, FileBody>;

struct EncodedReply {
  int status;                // 200 on success, 400 when the call failed
  std::string content_type;  // JSON or raw bytes
  Bytes body;
  std::optional<FileBody> file = std::nullopt;  // raw bytes still in a file, for `body`
};

// JSON replies are JSON text (invalid UTF-8 in strings replaced, never thrown on); raw
// replies go out unchanged, also when empty; an error is the JSON string of its sentence.
EncodedReply encode_reply(Reply reply);

// Answers a call exactly once, from any thread: the shell finishes the request on the main
// thread. A responder dropped without answering answers with an error, so the page's
// promise never hangs. Copies share one reply.
class Responder {
 public:
  using Finish = std::function<void(EncodedReply)>;
  explicit Responder(Finish finish);

  void reply(Reply r) const;
  void json(nlohmann::json value) const { reply(Reply{std::move(value)}); }
  void bytes(Bytes value) const { reply(Reply{std::move(value)}); }
  void file(FileBody value) const { reply(Reply{std::move(value)}); }
  void error(std::string message) const { reply(Reply{zarto::Error{std::move(message)}}); }
  template <class T>
  void result(zarto::Result<T> r) const {
    if (r)
      json(nlohmann::json(std::move(r).value()));
    else
      error(r.error());
  }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace webshell
