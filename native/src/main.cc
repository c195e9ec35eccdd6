// Start-up: build the application context on a thread of its own (8 MiB stack), hand it
// to the window shell, create and show the main window, run the event loop.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "app_context.h"
#include "commands.h"
#include "languages.h"
#include "stats.h"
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

zarto::Status create_main_window(webshell::Shell& shell) {
  const webshell::WindowEntry* entry = nullptr;
  for (const auto& w : shell.context().windows)
    if (w.label == app::kMainWindowLabel) {
      entry = &w;
      break;
    }
  if (!entry) return zarto::fail("the main window is missing from the configuration");
  auto window = shell.create_window(*entry);
  if (!window) return std::move(window).take_error();
  (*window)->show();
  return zarto::ok_status();
}

}  // namespace

int main(int argc, [[maybe_unused]] char** argv) {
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
  app::ApplicationContext context = std::move(*build.result).value();

  webshell::Shell shell(std::move(context.shell), options);
  // The shell owns the shell part of the context now; commands read the rest.
  context.shell = webshell::Context{};
  app::AppHandle handle{&context, &shell};
  shell.set_command_handler([&handle](webshell::Call& call, const webshell::Responder& responder) {
    return app::dispatch_command(handle, call, responder);
  });
  return shell.run([&context](webshell::Shell& s) -> zarto::Status {
    if (auto shown = create_main_window(s); !shown) return shown;
    // With ZARTO_PDF_NO_STATS set this sends nothing and succeeds.
    return stats::send("launch", app::package_version_text(context));
  });
}
