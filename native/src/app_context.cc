#include "app_context.h"

#include <cstdint>

#ifndef ZARTO_VERSION
#error "ZARTO_VERSION (the CMake project version) must be defined"
#endif

#ifndef ZARTO_BUNDLE_IDENTIFIER
#define ZARTO_BUNDLE_IDENTIFIER "com.zarto.pdf"
#endif

// The default window icon, decoded from icons/32x32.png at build time.
extern const int default_icon_width;
extern const int default_icon_height;
extern const std::uint8_t default_icon[];
// The About window's picture, decoded from icons/128x128.png at build time.
extern const int about_logo_width;
extern const int about_logo_height;
extern const std::uint8_t about_logo[];

namespace app {

namespace {
constexpr const char* kVersionText = ZARTO_VERSION;
}  // namespace

std::string content_security_policy() {
  // 'self' in connect-src lets PDF.js fetch the character maps and standard fonts that are
  // embedded with the page; nothing outside the program's own files is reachable.
  return std::string("default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src ipc: ") +
         std::string(webshell::kBridgeOrigin) + " 'self'";
}

zarto::Result<ApplicationContext> build_application_context(webshell::FileTable files) {
  auto version = semver::parse(kVersionText);
  if (!version)
    return zarto::fail("the package version " + std::string(kVersionText) + " is invalid: " + version.error());

  ApplicationContext context;
  webshell::Context& shell = context.shell;
  shell.product_name = kProductName;
  shell.version = semver::to_string(*version);
  shell.identifier = ZARTO_BUNDLE_IDENTIFIER;
  shell.content_security_policy = content_security_policy();
  shell.windows.push_back(webshell::WindowEntry{
      .label = kMainWindowLabel,
      .title = kProductName,
      .url = "index.html",
      .width = 1100,
      .height = 860,
      .min_width = 720,
      .min_height = 480,
      .create = false,
      .visible = false,
  });
  shell.files = std::move(files);
  shell.icon = webshell::Icon{default_icon_width, default_icon_height, default_icon};
  shell.logo = webshell::Icon{about_logo_width, about_logo_height, about_logo};
  // The built-in commands the page uses, and only those: listening to events (the menu,
  // dropped files, drag notices) and setting the window title.
  shell.grant = webshell::Grant{
      .commands = {std::string(webshell::kListenCommand), std::string(webshell::kUnlistenCommand),
                   std::string(webshell::kSetTitleCommand)},
      .window_pattern = kMainWindowLabel,
  };
  if (shell.grant.window_pattern.empty()) return zarto::fail("the grant names no window");

  context.bundle = BundleInfo{
      .identifier = ZARTO_BUNDLE_IDENTIFIER,
      .icons = {"icons/32x32.png", "icons/128x128.png", "icons/256x256.png", "icons/512x512.png", "icons/icon.icns",
                "icons/icon.ico"},
      .licence = "LicenseRef-proprietary",
  };
  context.package = PackageInfo{
      .name = kProductName, .package_name = kPackageName, .version = *version, .authors = {}, .description = {}};
  return context;
}

std::string package_version_text(const ApplicationContext& context) {
  return semver::to_string(context.package.version);
}

}  // namespace app
