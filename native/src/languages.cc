/*
 * Turns GLib's locale names into language tags, dropping duplicates and empty ones, with "en" when
 * none remain.
 */
#include "languages.h"

#include <glib.h>

#include <algorithm>

namespace app {

std::string language_tag(std::string_view name) {
  // Drops the codeset and modifier: "es_ES.UTF-8@euro" gives "es_ES", which becomes "es-ES" below.
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return {};
  std::string tag(name);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

std::vector<std::string> preferred_languages() {
  std::vector<std::string> tags;
  // Most specific first, as LANGUAGE, LC_ALL, LC_MESSAGES and LANG give them.
  for (const gchar* const* name = g_get_language_names(); *name; ++name) {
    std::string tag = language_tag(*name);
    // GLib lists variants of one locale, and "es_ES.UTF-8" and "es_ES" give the same tag; only its
    // first place is kept.
    if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  if (tags.empty()) tags.emplace_back("en");
  return tags;
}

}  // namespace app
