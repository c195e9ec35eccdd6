#include "webshell/responder.h"

#include <atomic>

namespace webshell {

EncodedReply encode_reply(Reply reply) {
  auto dump = [](const nlohmann::json& j) {
    std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return Bytes(text.begin(), text.end());
  };
  if (const auto* json = std::get_if<nlohmann::json>(&reply))
    return {200, std::string(kJsonMediaType), dump(*json)};
  if (auto* bytes = std::get_if<Bytes>(&reply))
    return {200, std::string(kRawMediaType), std::move(*bytes)};
  return {400, std::string(kJsonMediaType), dump(std::get<zarto::Error>(reply).message)};
}

struct Responder::State {
  explicit State(Finish f) : finish(std::move(f)) {}
  ~State() {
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
