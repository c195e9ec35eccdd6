/*
 * Turns a command's Reply into an encoded answer and makes sure a Responder's finish callback runs
 * once. Copies of a Responder share one State: the first reply() sends its answer, and if the last
 * copy goes without replying, the State's destructor sends a 400 error instead. FileBody owns a
 * descriptor shared among its copies, and read() takes the whole file into memory.
 */
#include "webshell/responder.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace webshell {

FileBody::FileBody(int fd, std::size_t size, std::string failure)
    : fd_(new int(fd),
          [](const int* p) {
            // The deleter runs when the last copy goes and closes only a valid descriptor.
            if (*p >= 0) ::close(*p);
            delete p;
          }),
      size_(size),
      failure_(std::move(failure)) {}

zarto::Result<Bytes> FileBody::read() const {
  Bytes bytes(size_);
  std::size_t at = 0;
  for (;;) {
    // A full buffer (say size_ 10, 10 bytes read) grows by 64 KiB so pread can find bytes added
    // since; the resize after the loop trims the slack.
    if (at == bytes.size()) bytes.resize(bytes.size() + (1 << 16));  // it grew meanwhile
    const ssize_t n = ::pread(fd(), bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return zarto::fail(failure_ + std::strerror(errno));
    if (n == 0) break;
    at += static_cast<std::size_t>(n);
  }
  bytes.resize(at);
  return bytes;
}

EncodedReply encode_reply(Reply reply) {
  auto dump = [](const nlohmann::json& j) {
    std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return Bytes(text.begin(), text.end());
  };
  if (const auto* json = std::get_if<nlohmann::json>(&reply)) return {200, std::string(kJsonMediaType), dump(*json)};
  if (auto* bytes = std::get_if<Bytes>(&reply)) return {200, std::string(kRawMediaType), std::move(*bytes)};
  if (auto* file = std::get_if<FileBody>(&reply)) return {200, std::string(kRawMediaType), {}, std::move(*file)};
  // Any other alternative is the error: status 400 with its message as a JSON string.
  return {400, std::string(kJsonMediaType), dump(std::get<zarto::Error>(reply).message)};
}

struct Responder::State {
  explicit State(Finish f) : finish(std::move(f)) {}
  ~State() {
    // The exchange makes whichever of reply() and this destructor comes first the only caller of
    // finish.
    if (!done.exchange(true)) finish(encode_reply(zarto::Error{"the command ended without a reply"}));
  }
  Finish finish;
  std::atomic<bool> done{false};
};

Responder::Responder(Finish finish) : state_(std::make_shared<State>(std::move(finish))) {}

void Responder::reply(Reply r) const {
  if (state_->done.exchange(true)) return;
  state_->finish(encode_reply(std::move(r)));
}

}  // namespace webshell
