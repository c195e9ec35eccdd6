// Start-up, in this order: the document file state, the menu and its click handler, the
// start-up and window-event hooks, the file dialogs and desktop handlers, the command
// handler; then the application context, built on a thread of its own (8 MiB stack), the
// shell, the listing of the identities ahead of the page's call, and the shell's event
// loop, which builds the menu and runs the start-up hook when ready.
#include <glib.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "app_context.h"
#include "commands.h"
#include "file_dialogs.h"
#include "keychain_commands.h"
#include "languages.h"
#include "menu.h"
#include "startup.h"
#include "webshell/shell.h"

webshell::FileTable page_files();

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

struct ContextBuild {
  std::optional<zarto::Result<app::ApplicationContext>> result;
  std::string panic;
};

void* build_context_thread(void* data) {
  auto* build = static_cast<ContextBuild*>(data);
  pthread_setname_np(pthread_self(), "app-context");
  try {
    build->result.emplace(app::build_application_context(page_files()));
  } catch (const std::exception& e) {
    build->panic = e.what();
  }
  return nullptr;
}

}  // namespace

int main(int argc, [[maybe_unused]] char** argv) {
  // The program's name for the desktop whatever name it was started by: its windows' class
  // and application id, which the desktop entry's StartupWMClass names.
  g_set_prgname(app::kPackageName);
  webshell::Options options;
  options.preferred_languages = app::preferred_languages();
#ifndef NDEBUG
  options.developer_tools = true;
#endif
  for (int i = 1; i < argc; ++i) {
#ifdef ZARTO_TEST_BUILD
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
#endif
  }

  // Registered before the context exists; the hooks reach it through `context` and
  // `handle`, filled in before the event loop starts.
  app::FileState files;
  std::optional<app::ApplicationContext> context;
  app::AppHandle handle;
  handle.files = &files;
  webshell::Hooks hooks;
  hooks.menu_builder = [&options](webshell::Shell& shell) -> zarto::Result<webshell::MenuBar> {
    return menu::build(menu::language_for(options.preferred_languages), shell.context().product_name);
  };
  hooks.menu_click_handler = [](webshell::Shell& shell, webshell::Window&, std::string_view id) {
    menu::clicked(shell, id);
  };
  hooks.startup_hook = [&context](webshell::Shell& shell) { return app::set_up(shell, *context); };
  hooks.window_event_hook = [&files](webshell::Shell& shell, webshell::Window&, const webshell::WindowEvent& event) {
    return app::window_event(files, shell, event);
  };
  handle.dialogs = app::native_file_dialogs(handle, menu::language_for(options.preferred_languages));
  handle.desktop = app::native_desktop();
  hooks.command_handler = [&handle](webshell::Call& call, const webshell::Responder& responder) {
    return app::dispatch_command(handle, call, responder);
  };

  ContextBuild build;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &build);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    return 1;
  }
  pthread_join(thread, nullptr);
  if (!build.result || !*build.result) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                 build.result ? build.result->error().c_str() : build.panic.c_str());
    return 101;
  }
  context.emplace(std::move(*build.result).value());

  webshell::Shell shell(std::move(context->shell), options, std::move(hooks));
  // The shell owns the shell part of the context now; commands read the rest.
  context->shell = webshell::Context{};
  handle.context = &*context;
  handle.shell = &shell;
  // Listed while the web process starts, for the page's first call.
  app::IdentityPrefetch identities(app::keychain_tasks(handle));
  handle.identities = &identities;
  return shell.run();
}
