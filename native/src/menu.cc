/*
 * Builds the four-menu bar from one of two fixed label tables chosen by the first preferred
 * language, and forwards clicks on the program's own items to the page. `item` sets role, label
 * and accelerator; `own` adds the id that `clicked` later receives; `separator` carries only a
 * role. Labels are taken by index, so both tables must keep the order that Labels declares,
 * including entries that `build` never uses.
 */
#include "menu.h"

#include <glib.h>

#include <cstdio>

namespace menu {

namespace {

using webshell::MenuItem;
using webshell::MenuRole;

// Entries 4 to 7 hold their indexes only; `build` reads none of them.
constexpr Labels kEnglish = {
    "File",
    "New",
    "Open\u2026",
    "About Zarto PDF",
    "Services",
    "Hide Zarto PDF",
    "Hide Others",
    "Show All",
    "Quit Zarto PDF",
    "Close Window",
    "Edit",
    "Undo",
    "Redo",
    "Cut",
    "Copy",
    "Paste",
    "Select All",
    "Window",
    "Minimize",
    "Zoom",
    "Enter Full Screen",
};
constexpr Labels kSpanish = {
    "Archivo",
    "Nuevo",
    "Abrir\u2026",
    "Acerca de Zarto PDF",
    "Servicios",
    "Ocultar Zarto PDF",
    "Ocultar otros",
    "Mostrar todo",
    "Salir de Zarto PDF",
    "Cerrar ventana",
    "Edici\u00f3n",
    "Deshacer",
    "Rehacer",
    "Cortar",
    "Copiar",
    "Pegar",
    "Seleccionar todo",
    "Ventana",
    "Minimizar",
    "Zoom",
    "Pantalla completa",
};

MenuItem item(MenuRole role, std::string_view label, std::string accelerator = {}) {
  MenuItem made;
  made.role = role;
  made.label = label;
  made.accelerator = std::move(accelerator);
  return made;
}

// The id is what reaches `clicked`; items without one are handled by the shell by their role.
MenuItem own(std::string id, std::string_view label, std::string accelerator) {
  MenuItem made = item(MenuRole::own, label, std::move(accelerator));
  made.id = std::move(id);
  return made;
}

MenuItem separator() {
  MenuItem item;
  item.role = MenuRole::separator;
  return item;
}

}  // namespace

Language language_for(const std::vector<std::string>& preferred_languages) {
  if (preferred_languages.empty()) return Language::english;
  std::string_view tag = preferred_languages.front();
  // The primary part ends at the first "_", "-", "." or "@": "es-ES" and "es_ES.UTF-8" give "es",
  // "est-EE" gives "est".
  std::string_view primary = tag.substr(0, tag.find_first_of("_-.@"));
  // The size check keeps a longer primary part such as "est" from matching on its first two
  // letters, so it falls back to English.
  return primary.size() == 2 && g_ascii_strncasecmp(primary.data(), "es", 2) == 0 ? Language::spanish
                                                                                  : Language::english;
}

const Labels& labels(Language language) { return language == Language::spanish ? kSpanish : kEnglish; }

webshell::MenuBar build(Language language, std::string_view package_name) {
  // The first menu is titled by the package name, not a label, so it reads the same in both
  // languages.
  const Labels& l = labels(language);
  return {
      {std::string(package_name),
       {item(MenuRole::about, l[3]), separator(), item(MenuRole::quit, l[8], "CmdOrCtrl+Q")}},
      {std::string(l[0]),
       {own("new", l[1], "CmdOrCtrl+N"), own("open", l[2], "CmdOrCtrl+O"), separator(),
        item(MenuRole::close_window, l[9], "CmdOrCtrl+W")}},
      {std::string(l[10]),
       {item(MenuRole::undo, l[11]), item(MenuRole::redo, l[12]), separator(), item(MenuRole::cut, l[13]),
        item(MenuRole::copy, l[14]), item(MenuRole::paste, l[15]), item(MenuRole::select_all, l[16])}},
      {std::string(l[17]),
       {item(MenuRole::minimize, l[18]), item(MenuRole::maximize, l[19]), separator(),
        item(MenuRole::full_screen, l[20], "F11")}},
  };
}

void clicked(webshell::Shell& shell, std::string_view id) {
  // Ids other than "new" and "open" are dropped without a message.
  if (id != "new" && id != "open") return;
  auto sent = shell.emit("menu", std::string(id));
  // A failed emit and an emit that reached no listener are both only noted on standard error; the
  // menu click itself never fails.
  if (!sent)
    std::fprintf(stderr, "telling the page about the menu item %.*s failed: %s\n", static_cast<int>(id.size()),
                 id.data(), sent.error().c_str());
  else if (*sent == 0)
    std::fprintf(stderr, "telling the page about the menu item %.*s failed: the page does not listen for menu\n",
                 static_cast<int>(id.size()), id.data());
}

}  // namespace menu
