// The program's one command handler: the page's calls arrive here by name.
#pragma once

#include <functional>

#include "app_context.h"
#include "file_commands.h"
#include "webshell/call.h"
#include "webshell/responder.h"
#include "webshell/shell.h"

namespace app {

class IdentityPrefetch;

struct AppHandle {
  const ApplicationContext* context = nullptr;
  webshell::Shell* shell = nullptr;        // runs task commands on its pool: shell->spawn(...)
  FileState* files = nullptr;              // the document file state
  FileDialogs dialogs;                     // the file commands' native dialogs
  Desktop desktop;                         // the file commands' default application and file manager
  IdentityPrefetch* identities = nullptr;  // the identities listed at start-up, if any
};

// The platform the program was built for; the page takes its shortcut modifier and its
// per-platform texts from it.
inline constexpr const char* kPlatform = "linux";

// Answers the call and returns true when `call.name` is one of the program's commands;
// returns false for any other name, and the shell refuses the call.
bool dispatch_command(const AppHandle& app, webshell::Call& call, const webshell::Responder& responder);

// Answers null on success, else the error text.
void answer(const webshell::Responder& responder, const zarto::Status& status);

// Runs `task` on the shell's pool. An exception it throws, an allocation failure included,
// answers the call with an error instead of ending the program.
void spawn_task(webshell::Shell& shell, const webshell::Responder& responder, std::function<void()> task);
// The same guard for work that runs where it is called.
void answer_failures(const webshell::Responder& responder, const std::function<void()>& work) noexcept;

}  // namespace app
