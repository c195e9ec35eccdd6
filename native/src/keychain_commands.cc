#include "keychain_commands.h"

#include "password_dialog.h"

namespace app {

KeychainTasks keychain_tasks(const AppHandle& app) {
  webshell::Shell* shell = app.shell;
  return {[shell](std::function<void()> task) { shell->spawn(std::move(task)); },
          [shell](const certstore::PasswordRequest& request) { return ask_password_in_dialog(request, shell); }};
}

void identities_command(const KeychainTasks& tasks, const webshell::Responder& responder) {
  tasks.spawn([responder] {
    answer_failures(responder, [&] {
    auto listed = certstore::identities();
    if (!listed) return responder.error(listed.error());
    nlohmann::json reply = nlohmann::json::array();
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
