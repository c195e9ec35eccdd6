/*
 * Builds page addresses on the configured website origin and opens any address with the desktop's
 * default handler through GIO, turning a GError into status text.
 */
#include "web_pages.h"

#include <gio/gio.h>

#include <memory>

#include "commands.h"
#include "network_settings.h"
#include "server_addresses.h"

namespace web_pages {

namespace {

struct ErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};

}  // namespace

std::string address(Page page) {
  const std::string origin = app::settings::website_origin();
  switch (page) {
    case Page::home: return origin + "/";
    case Page::downloads: return origin + "/#" + app::settings::kDownloadsFragment;
    case Page::install_guide: return origin + app::settings::kInstallGuidePath + "#" + app::kPlatform;
  }
  // Reached only for a value outside the enumerators.
  return origin + "/";
}

zarto::Status launch_default_handler(const std::string& uri) {
  // GIO requires the error slot to start out null.
  GError* raw = nullptr;
  // Returns once the handler has been started or the desktop has said no.
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return zarto::ok_status();
  std::unique_ptr<GError, ErrorDeleter> error(raw);
  // Fallback text for a call that fails without filling an error.
  return zarto::fail(error ? error->message : "the desktop gave no reason");
}

zarto::Status open(const std::string& uri) {
  auto launched = launch_default_handler(uri);
  if (!launched) return zarto::fail("opening " + uri + " failed: " + launched.error());
  return launched;
}

}  // namespace web_pages
