// The application context: everything fixed at build time that the program hands to the
// window shell (configuration, window entry, security policy, embedded files, icon,
// permission grant) plus the package information.
#pragma once

#include <string>
#include <vector>

#include "semver.h"
#include "webshell/shell.h"
#include "zarto/result.h"

namespace app {

inline constexpr const char* kProductName = "Zarto PDF";
inline constexpr const char* kPackageName = "zarto-pdf";
inline constexpr const char* kMainWindowLabel = "main";

struct PackageInfo {
  std::string name;
  std::string package_name;
  semver::Version version;
  std::vector<std::string> authors;
  std::string description;
};

struct BundleInfo {
  std::string identifier;
  std::vector<std::string> icons;
  std::string licence;
};

struct ApplicationContext {
  webshell::Context shell;
  BundleInfo bundle;
  PackageInfo package;
};

// The page's policy before the shell adds its script hashes and style nonce.
std::string content_security_policy();

// Builds the context around the embedded page files. Fails only if the version text does
// not parse or the grant's window pattern is empty.
zarto::Result<ApplicationContext> build_application_context(webshell::FileTable files);

// The package version in its semantic-version text form, "0.3.4" for project version
// 0.3.4: the version is the CMake project's, compiled in, and nowhere else.
std::string package_version_text(const ApplicationContext& context);

}  // namespace app
