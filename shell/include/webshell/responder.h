// The one reply of a command call and its encoding on the wire.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "webshell/call.h"

namespace webshell {

// Success with a JSON value, success with raw bytes, or failure with one sentence.
using Reply = std::variant<nlohmann::json, Bytes, zarto::Error>;

struct EncodedReply {
  int status;                // 200 on success, 400 when the call failed
  std::string content_type;  // JSON or raw bytes
  Bytes body;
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
  void error(std::string message) const { reply(Reply{zarto::Error{std::move(message)}}); }
  template <class T>
  void result(zarto::Result<T> r) const {
    if (r) json(nlohmann::json(std::move(r).value()));
    else error(r.error());
  }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace webshell
