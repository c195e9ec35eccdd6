// The native menu bar, in Spanish or English after the user's first preferred language,
// and what choosing one of its own items does: File > New and File > Open… send the event
// `menu` ("new" or "open") to the page. The other items are the shell's standard ones.
// Left out, as they exist only on macOS: Services, Hide, Hide Others and Show All.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/shell.h"

namespace menu {

enum class Language { english, spanish };

// Spanish when the tag's primary part (before the first "_", "-", "." or "@") is "es" in
// any letter case; English otherwise, and when there is no tag.
Language language_for(const std::vector<std::string>& preferred_languages);

// The labels, indexed: 0 File, 1 New, 2 Open…, 3 About, 4 Services, 5 Hide, 6 Hide Others,
// 7 Show All, 8 Quit, 9 Close Window, 10 Edit, 11 Undo, 12 Redo, 13 Cut, 14 Copy, 15 Paste,
// 16 Select All, 17 Window, 18 Minimize, 19 Zoom, 20 Enter Full Screen.
using Labels = std::array<std::string_view, 21>;
const Labels& labels(Language language);

// The menu bar: "Zarto PDF" (About, Quit), File (New, Open…, Close Window), Edit, Window.
webshell::MenuBar build(Language language, std::string_view package_name);

// A chosen item of the program's own: "new" and "open" go to the page as `menu`; a page
// that does not listen yet is noted on standard error and the program goes on.
void clicked(webshell::Shell& shell, std::string_view id);

}  // namespace menu
