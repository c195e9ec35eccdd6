// The two keychain commands, `identities` and `sign_signed_attributes`: thin wrappers
// around certstore that run as tasks on the shell's pool.
#pragma once

#include <functional>

#include "certstore/certstore.h"
#include "commands.h"

namespace app {

// How a keychain command runs its work and asks for a password; the program uses the
// shell's pool and a dialog, tests run inline and answer the prompt themselves.
struct KeychainTasks {
  std::function<void(std::function<void()>)> spawn;
  certstore::PasswordPrompt prompt;
};

// The program's: tasks on `app.shell`, passwords from a dialog on the main thread.
KeychainTasks keychain_tasks(const AppHandle& app);

// `identities`: answers the identities as a JSON array of chains, each an array of
// certificates, each an array of byte values; or the listing's sentence.
void identities_command(const KeychainTasks& tasks, const webshell::Responder& responder);

// `sign_signed_attributes`: reads `certificate` and `signedAttributes` (arrays of byte
// values, in this order; the argument reader's error stops the call) and answers the
// signature as a JSON array of byte values, or the sentence of the failure.
void sign_signed_attributes_command(const KeychainTasks& tasks, const webshell::Call& call,
                                    const webshell::Responder& responder);

}  // namespace app
