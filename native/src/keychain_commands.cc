/*
 * Runs the two keychain commands through a KeychainTasks pair, so the work goes wherever `spawn`
 * sends it and passwords come from `prompt`. IdentityPrefetch starts one listing at construction
 * and hands its shared future to whichever caller takes it first; `identities_command` takes it on
 * the calling thread and waits on it inside the task. `sign_signed_attributes_command` reads its
 * arguments before spawning, so the task holds only owned bytes and a copy of the responder.
 */
#include "keychain_commands.h"

#include <memory>
#include <utility>

#include "password_dialog.h"

namespace app {

KeychainTasks keychain_tasks(const AppHandle& app) {
  webshell::Shell* shell = app.shell;
  // Both functions capture the shell pointer by value; the prompt passes it on so the dialog can
  // find the main window as its parent.
  return {[shell](std::function<void()> task) { shell->spawn(std::move(task)); },
          [shell](const certstore::PasswordRequest& request) { return ask_password_in_dialog(request, shell); }};
}

IdentityPrefetch::IdentityPrefetch(const KeychainTasks& tasks) {
  // A promise is move-only and std::function needs a copyable callable, so the task shares the
  // promise through a shared_ptr instead of owning it.
  auto promise = std::make_shared<std::promise<IdentityListing>>();
  listing_ = promise->get_future().share();
  tasks.spawn([promise] {
    try {
      promise->set_value(certstore::identities());
    } catch (...) {
      // A throwing listing is stored in the future, so the first `identities` call rethrows it
      // from get() inside answer_failures instead of losing it on the pool.
      promise->set_exception(std::current_exception());
    }
  });
}

std::optional<std::shared_future<IdentityListing>> IdentityPrefetch::take() {
  // Under the lock, exactly one of several concurrent callers gets the future; every other caller
  // and every later one gets nullopt.
  std::lock_guard lock(mutex_);
  return std::exchange(listing_, std::nullopt);
}

void identities_command(const KeychainTasks& tasks, const webshell::Responder& responder, IdentityPrefetch* prefetch) {
  auto ahead = prefetch ? prefetch->take() : std::nullopt;
  tasks.spawn([responder, ahead = std::move(ahead)] {
    answer_failures(responder, [&] {
      // A listing that failed ahead is answered as it is: listing again at once would meet
      // the same databases.
      auto listed = ahead ? ahead->get() : certstore::identities();
      if (!listed) return responder.error(listed.error());
      nlohmann::json reply = nlohmann::json::array();
      // Each identity contributes only its chain, in listing order.
      for (const auto& identity : *listed) reply.push_back(identity.chain);
      responder.json(std::move(reply));
    });
  });
}

void sign_signed_attributes_command(const KeychainTasks& tasks, const webshell::Call& call,
                                    const webshell::Responder& responder) {
  // Read here, while the call is alive; the task gets the bytes.
  auto certificate = call.bytes_arg("certificate");
  if (!certificate) return responder.error(certificate.error());
  auto signed_attributes = call.bytes_arg("signedAttributes");
  if (!signed_attributes) return responder.error(signed_attributes.error());
  tasks.spawn([prompt = tasks.prompt, responder, certificate = std::move(*certificate),
               signed_attributes = std::move(*signed_attributes)] {
    answer_failures(responder, [&] {
      responder.result(certstore::sign_signed_attributes(certificate, signed_attributes, prompt));
    });
  });
}

}  // namespace app
