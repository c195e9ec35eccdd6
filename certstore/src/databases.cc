/*
 * Finds the folders holding an NSS certificate database: the shared one under the home folder,
 * then the one of the default browser profile. certificate_databases drives the search, testing
 * each candidate folder for cert9.db. It reads profiles.ini whole and hands the text to
 * default_firefox_profile, which parses it with the small INI reader here and picks one profile
 * folder. Missing files only shorten the list and never cause an error.
 */
#include "databases.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace certstore {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSqlCertificateFile = "cert9.db";

// When a key appears twice in one section, the first value is kept, because emplace does not
// overwrite.
struct IniSection {
  std::string name;
  std::map<std::string, std::string> keys;
};

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Comment lines, lines without '=', and key lines before any section header are dropped. Names and
// values are trimmed, so " Path = abc \r" under [Profile0] gives key "Path" with value "abc".
std::vector<IniSection> parse_ini(const std::string& text) {
  std::vector<IniSection> sections;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      sections.push_back({line.substr(1, line.size() - 2), {}});
    } else if (auto eq = line.find('='); eq != std::string::npos && !sections.empty()) {
      sections.back().keys.emplace(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
  }
  return sections;
}

// A missing key and an empty value both give "", and callers treat both as absent.
std::string key(const IniSection& s, const std::string& name) {
  auto it = s.keys.find(name);
  return it == s.keys.end() ? "" : it->second;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// An error while checking, such as no permission, counts as no database.
bool has_database(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / kSqlCertificateFile, ec);
}

}  // namespace

// An empty HOME is treated as unset.
fs::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

std::optional<fs::path> default_firefox_profile(const std::string& profiles_ini, const fs::path& firefox_dir) {
  const auto sections = parse_ini(profiles_ini);
  // Firefox 67 and later keep the default per installation.
  for (const auto& s : sections)
    if (starts_with(s.name, "Install") && !key(s, "Default").empty()) return firefox_dir / key(s, "Default");

  // Only the first [Profile…] section with Default=1 is taken. Sections without a Path are neither
  // candidates nor counted as profiles.
  const IniSection* marked = nullptr;
  std::vector<const IniSection*> profiles;
  for (const auto& s : sections) {
    if (!starts_with(s.name, "Profile") || key(s, "Path").empty()) continue;
    profiles.push_back(&s);
    if (!marked && key(s, "Default") == "1") marked = &s;
  }
  // For example, two profiles with none marked give no default, while a single unmarked profile is
  // chosen.
  const IniSection* chosen = marked ? marked : profiles.size() == 1 ? profiles.front() : nullptr;
  if (!chosen) return std::nullopt;
  // An absolute path (IsRelative=0) replaces the folder when joined.
  return firefox_dir / key(*chosen, "Path");
}

std::vector<fs::path> certificate_databases(const fs::path& home) {
  std::vector<fs::path> dirs;
  if (home.empty()) return dirs;
  const fs::path shared = home / ".pki" / "nssdb";
  if (has_database(shared)) dirs.push_back(shared);

  const fs::path firefox = home / ".mozilla" / "firefox";
  std::ifstream ini(firefox / "profiles.ini", std::ios::binary);
  if (ini) {
    std::stringstream text;
    text << ini.rdbuf();
    if (auto profile = default_firefox_profile(text.str(), firefox); profile && has_database(*profile)) {
      // If the equivalence check fails, for instance because the folder cannot be resolved, it
      // counts as a different folder and the profile is kept.
      std::error_code ec;
      // The same folder reached twice (a profile inside ~/.pki) is opened once.
      if (dirs.empty() || !fs::equivalent(dirs.front(), *profile, ec)) dirs.push_back(*profile);
    }
  }
  return dirs;
}

}  // namespace certstore
