// The two keychain commands, `identities` and `sign_signed_attributes`: thin wrappers
// around certstore that run as tasks on the shell's pool.
#pragma once

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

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

using IdentityListing = zarto::Result<std::vector<certstore::Identity>>;

// The identities listed once ahead of the page's first call. The listing (with the start of
// NSS) runs while the web process starts, and the page's first `identities` call answers
// from it instead of waiting for its own. Later calls list anew, so a certificate installed
// since is seen.
class IdentityPrefetch {
 public:
  // Starts the listing with `tasks`.
  explicit IdentityPrefetch(const KeychainTasks& tasks);
  // The listing started at construction, to the first caller only.
  std::optional<std::shared_future<IdentityListing>> take();

 private:
  std::mutex mutex_;
  std::optional<std::shared_future<IdentityListing>> listing_;
};

// `identities`: answers the identities as a JSON array of chains, each an array of
// certificates, each an array of byte values; or the listing's sentence. With `prefetch`,
// the first call takes the listing made ahead.
void identities_command(const KeychainTasks& tasks, const webshell::Responder& responder,
                        IdentityPrefetch* prefetch = nullptr);

// `sign_signed_attributes`: reads `certificate` and `signedAttributes` (arrays of byte
// values, in this order; the argument reader's error stops the call) and answers the
// signature as a JSON array of byte values, or the sentence of the failure.
void sign_signed_attributes_command(const KeychainTasks& tasks, const webshell::Call& call,
                                    const webshell::Responder& responder);

}  // namespace app
