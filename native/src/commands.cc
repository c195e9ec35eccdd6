#include "commands.h"

#include <new>

#include "keychain_commands.h"
#include "network_commands.h"

namespace app {

namespace {

// The file commands, each on the pool with the state and components it needs.
bool file_command(const AppHandle& app, webshell::Call& call, const webshell::Responder& responder) {
  FileState& files = *app.files;
  if (call.name == "pick_pdf") {
    spawn_task(*app.shell, responder, [&files, dialogs = app.dialogs, responder] {
      responder.result(pick_pdf(files, dialogs));
    });
  } else if (call.name == "read_pdf" || call.name == "accept_pdf") {
    auto path = call.string_arg("path");
    if (!path) {
      responder.error(path.error());
      return true;
    }
    const bool read = call.name == "read_pdf";
    spawn_task(*app.shell, responder, [&files, read, path = std::move(*path), responder] {
      if (!read) return answer(responder, accept_pdf(files, path));
      auto bytes = read_pdf(files, path);
      if (bytes) responder.file(std::move(bytes).value());
      else responder.error(bytes.error());
    });
  } else if (call.name == "save_pdf") {
    auto owned = std::make_shared<webshell::Call>(std::move(call));
    spawn_task(*app.shell, responder, [&files, dialogs = app.dialogs, owned, responder] {
      responder.result(save_pdf(files, dialogs, *owned));
    });
  } else if (call.name == "open_file" || call.name == "reveal_file") {
    const bool reveal = call.name == "reveal_file";
    spawn_task(*app.shell, responder, [&files, desktop = app.desktop, reveal, responder] {
      answer(responder, reveal ? reveal_file(files, desktop) : open_file(files, desktop));
    });
  } else {
    return false;
  }
  return true;
}

}  // namespace

void answer(const webshell::Responder& responder, const zarto::Status& status) {
  if (status) responder.json(nullptr);
  else responder.error(status.error());
}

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
  shell.spawn([responder, task = std::move(task)] { answer_failures(responder, task); });
}

bool dispatch_command(const AppHandle& app, webshell::Call& call, const webshell::Responder& responder) {
  // Names are matched byte for byte: "Version" or "version " are not commands.
  if (call.name == "version") {
    responder.json(package_version_text(*app.context));
    return true;
  }
  if (call.name == "platform") {
    responder.json(kPlatform);
    return true;
  }
  if (call.name == "track") {
    track_command(app, call, responder);
    return true;
  }
  if (call.name == "timestamp") {
    timestamp_command(app, call, responder);
    return true;
  }
  if (call.name == "newer_version") {
    newer_version_command(app, responder);
    return true;
  }
  if (call.name == "open_website") {
    open_page_command(app, web_pages::Page::home, responder);
    return true;
  }
  if (call.name == "open_downloads") {
    open_page_command(app, web_pages::Page::downloads, responder);
    return true;
  }
  if (call.name == "open_install_guide") {
    open_page_command(app, web_pages::Page::install_guide, responder);
    return true;
  }
  if (call.name == "identities") {
    identities_command(keychain_tasks(app), responder, app.identities);
    return true;
  }
  if (call.name == "sign_signed_attributes") {
    sign_signed_attributes_command(keychain_tasks(app), call, responder);
    return true;
  }
  return app.files && file_command(app, call, responder);
}

}  // namespace app
