// The program's one command handler: the page's calls arrive here by name.
#pragma once

#include "app_context.h"
#include "webshell/call.h"
#include "webshell/responder.h"
#include "webshell/shell.h"

namespace app {

struct AppHandle {
  const ApplicationContext* context = nullptr;
  webshell::Shell* shell = nullptr;  // runs task commands on its pool: shell->spawn(...)
};

// The platform the program was built for; the page takes its shortcut modifier and its
// per-platform texts from it.
inline constexpr const char* kPlatform = "linux";

// Answers the call and returns true when `call.name` is one of the program's commands;
// returns false for any other name, and the shell refuses the call.
bool dispatch_command(const AppHandle& app, webshell::Call& call, const webshell::Responder& responder);

}  // namespace app
