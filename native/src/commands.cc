/*
 * Answers the page's calls by matching each call's name against a fixed table of handlers.
 * dispatch_command scans the table in order and runs the first entry whose name equals the call's,
 * and it refuses file commands when the handle carries no file state. Some handlers reply on the
 * spot. The rest hand their work to spawn_task, which runs it on the shell's pool inside
 * answer_failures, so a thrown exception still ends in an error reply. Task lambdas copy the
 * responder and take the file state by reference, so that state has to outlive every task spawned.
 */
#include "commands.h"

#include <new>
#include <string_view>

#include "keychain_commands.h"
#include "network_commands.h"

namespace app {

namespace {

using Handler = void (*)(const AppHandle& app, webshell::Call& call, const webshell::Responder& responder);

struct Command {
  std::string_view name;
  Handler handler;
  bool needs_files = false;  // answered only where the program keeps a document file state
};

// The file commands, each on the pool with the state and components it needs.
void pick_pdf_command(const AppHandle& app, webshell::Call&, const webshell::Responder& responder) {
  // The file state is captured by reference and the dialogs by copy, so the dialog waits for the
  // user on the pool thread, not on the caller's.
  spawn_task(*app.shell, responder,
             [&files = *app.files, dialogs = app.dialogs, responder] { responder.result(pick_pdf(files, dialogs)); });
}

void read_or_accept_pdf_command(const AppHandle& app, webshell::Call& call, const webshell::Responder& responder) {
  auto path = call.string_arg("path");
  // When the path argument cannot be read, its error is answered at once and no task is started.
  if (!path) return responder.error(path.error());
  // One handler serves both read_pdf and accept_pdf, and the call's name picks the branch, so a
  // name other than read_pdf takes the accept branch.
  const bool read = call.name == "read_pdf";
  spawn_task(*app.shell, responder, [&files = *app.files, read, path = std::move(*path), responder] {
    if (!read) return answer(responder, accept_pdf(files, path));
    auto bytes = read_pdf(files, path);
    if (bytes)
      responder.file(std::move(bytes).value());
    else
      responder.error(bytes.error());
  });
}

void save_pdf_command(const AppHandle& app, webshell::Call& call, const webshell::Responder& responder) {
  // The call is moved into a shared pointer because std::function needs a copyable callable and
  // the raw body must live until the task runs; after this line `call` is moved-from.
  auto owned = std::make_shared<webshell::Call>(std::move(call));
  spawn_task(*app.shell, responder, [&files = *app.files, dialogs = app.dialogs, owned, responder] {
    responder.result(save_pdf(files, dialogs, *owned));
  });
}

void open_or_reveal_file_command(const AppHandle& app, webshell::Call& call, const webshell::Responder& responder) {
  const bool reveal = call.name == "reveal_file";
  spawn_task(*app.shell, responder, [&files = *app.files, desktop = app.desktop, reveal, responder] {
    answer(responder, reveal ? reveal_file(files, desktop) : open_file(files, desktop));
  });
}

// Every command by its exact name: "Version" or "version " are not commands. "version",
// "platform" and "track" answer at once, the others as tasks on the shell's pool.
const Command kCommands[] = {
    {"version", [](const AppHandle& app, webshell::Call&,
                   const webshell::Responder& responder) { responder.json(package_version_text(*app.context)); }},
    {"platform",
     [](const AppHandle&, webshell::Call&, const webshell::Responder& responder) { responder.json(kPlatform); }},
    {"track", [](const AppHandle& app, webshell::Call& call,
                 const webshell::Responder& responder) { track_command(app, call, responder); }},
    {"timestamp", [](const AppHandle& app, webshell::Call& call,
                     const webshell::Responder& responder) { timestamp_command(app, call, responder); }},
    {"newer_version", [](const AppHandle& app, webshell::Call&,
                         const webshell::Responder& responder) { newer_version_command(app, responder); }},
    {"open_website",
     [](const AppHandle& app, webshell::Call&, const webshell::Responder& responder) {
       open_page_command(app, web_pages::Page::home, responder);
     }},
    {"open_downloads",
     [](const AppHandle& app, webshell::Call&, const webshell::Responder& responder) {
       open_page_command(app, web_pages::Page::downloads, responder);
     }},
    {"open_install_guide",
     [](const AppHandle& app, webshell::Call&, const webshell::Responder& responder) {
       open_page_command(app, web_pages::Page::install_guide, responder);
     }},
    {"identities",
     [](const AppHandle& app, webshell::Call&, const webshell::Responder& responder) {
       identities_command(keychain_tasks(app), responder, app.identities);
     }},
    {"sign_signed_attributes",
     [](const AppHandle& app, webshell::Call& call, const webshell::Responder& responder) {
       sign_signed_attributes_command(keychain_tasks(app), call, responder);
     }},
    {"pick_pdf", pick_pdf_command, true},
    {"read_pdf", read_or_accept_pdf_command, true},
    {"accept_pdf", read_or_accept_pdf_command, true},
    {"save_pdf", save_pdf_command, true},
    {"open_file", open_or_reveal_file_command, true},
    {"reveal_file", open_or_reveal_file_command, true},
};

}  // namespace

// Success becomes a JSON null reply and failure the status's error text, so every Status-returning
// command replies the same way.
void answer(const webshell::Responder& responder, const zarto::Status& status) {
  if (status)
    responder.json(nullptr);
  else
    responder.error(status.error());
}

// The std::bad_alloc handler comes first because bad_alloc derives from std::exception. A
// std::runtime_error("disk full") thrown by work answers "the command failed unexpectedly: disk
// full". Nothing escapes, as noexcept requires.
void answer_failures(const webshell::Responder& responder, const std::function<void()>& work) noexcept {
  try {
    work();
  } catch (const std::bad_alloc&) {
    responder.error("the command ran out of memory");
  } catch (const std::exception& e) {
    responder.error(std::string("the command failed unexpectedly: ") + e.what());
  } catch (...) {
    responder.error("the command failed unexpectedly");
  }
}

void spawn_task(webshell::Shell& shell, const webshell::Responder& responder, std::function<void()> task) {
  // The responder is copied into the pooled lambda so the answer can still be given after the
  // dispatcher has returned.
  shell.spawn([responder, task = std::move(task)] { answer_failures(responder, task); });
}

bool dispatch_command(const AppHandle& app, webshell::Call& call, const webshell::Responder& responder) {
  for (const Command& command : kCommands) {
    if (command.name != call.name) continue;
    // A file command without file state returns false unanswered, so the shell refuses it as it
    // would an unknown name.
    if (command.needs_files && !app.files) return false;
    command.handler(app, call, responder);
    return true;
  }
  return false;
}

}  // namespace app
