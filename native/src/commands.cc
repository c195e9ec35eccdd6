#include "commands.h"

#include "keychain_commands.h"
#include "network_commands.h"

namespace app {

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
    identities_command(keychain_tasks(app), responder);
    return true;
  }
  if (call.name == "sign_signed_attributes") {
    sign_signed_attributes_command(keychain_tasks(app), call, responder);
    return true;
  }
  return false;
}

}  // namespace app
