// The user's preferred languages as language tags ("es-ES", "en"), most preferred first,
// from the locale environment; never empty ("en" when nothing usable is set). The web
// view and the native menu read the same list.
#pragma once

#include <string>
#include <vector>

namespace app {

std::vector<std::string> preferred_languages();
// One locale name as a tag: "es_ES.UTF-8" and "es_ES@euro" give "es-ES"; "C" and
// "POSIX" give nothing.
std::string language_tag(std::string_view locale_name);

}  // namespace app
