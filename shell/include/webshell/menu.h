// A window's menu bar as the program describes it: the shell builds the GTK widgets for
// each window, runs the standard items itself and tells the program which of its own
// items was chosen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zarto/result.h"

namespace webshell {

enum class MenuRole {
  own,  // the program's item: choosing it calls the menu-click handler with its id
  separator,
  about,         // the standard about dialog: product name and version, nothing else
  quit,          // ends the event loop; run() returns 0
  close_window,  // closes the window that holds the menu
  // Editing in the web view. Their usual Ctrl keys are shown but never bound: the web view
  // takes them itself, so a text field keeps its own undo, copy and paste.
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  minimize,
  maximize,     // toggles between maximized and the earlier size
  full_screen,  // toggles full screen
};

struct MenuItem {
  MenuRole role = MenuRole::own;
  std::string label;
  std::string id;           // own items only
  std::string accelerator;  // "CmdOrCtrl+N", "Shift+Ctrl+Z", "F11"; empty for none
  bool enabled = true;
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

using MenuBar = std::vector<Submenu>;

// An accelerator as GTK takes it.
struct Accelerator {
  unsigned key = 0;        // GDK key value
  unsigned modifiers = 0;  // GdkModifierType bits
};

// Reads "Mod+Mod+Key": modifiers CmdOrCtrl (Control here), Ctrl, Control, Shift, Alt,
// case-insensitive; the key one character or a GDK key name (F11, Delete). A single letter
// means the letter key whatever its case.
zarto::Result<Accelerator> parse_accelerator(std::string_view text);

// Checks a described menu bar before anything is built: titles and labels present, own
// items with an id, accelerators readable and not taken twice.
zarto::Status check_menu_bar(const MenuBar& bar);

}  // namespace webshell
