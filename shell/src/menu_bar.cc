// The GTK menu bar of a window, built from the program's description.
#include <set>
#include <utility>

#include "shell_impl.h"
#include "webshell/glib_ptr.h"
#include "webshell/menu.h"

namespace webshell {

namespace {

// This splits at a "+" only when the piece before it is non-empty. "Ctrl++" gives "Ctrl" and "+",
// and "Ctrl+" gives "Ctrl" and "", which parse_accelerator refuses as naming no key.
std::vector<std::string_view> split_plus(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // A trailing "+" after a separator is the plus key itself ("Ctrl++").
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' && i > start) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(text.substr(start));
  return parts;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because the comparison runs over a's length only.
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The shortcuts the editing items show; the web view handles the keys itself.
Accelerator shown_shortcut(MenuRole role) {
  switch (role) {
    case MenuRole::undo: return {GDK_KEY_z, GDK_CONTROL_MASK};
    case MenuRole::redo: return {GDK_KEY_z, GDK_CONTROL_MASK | GDK_SHIFT_MASK};
    case MenuRole::cut: return {GDK_KEY_x, GDK_CONTROL_MASK};
    case MenuRole::copy: return {GDK_KEY_c, GDK_CONTROL_MASK};
    case MenuRole::paste: return {GDK_KEY_v, GDK_CONTROL_MASK};
    case MenuRole::select_all: return {GDK_KEY_a, GDK_CONTROL_MASK};
    default: return {};
  }
}

// Roles with no editing command give null, and menu_item_chosen then does nothing for them.
const char* editing_command(MenuRole role) {
  switch (role) {
    case MenuRole::undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case MenuRole::redo: return WEBKIT_EDITING_COMMAND_REDO;
    case MenuRole::cut: return WEBKIT_EDITING_COMMAND_CUT;
    case MenuRole::copy: return WEBKIT_EDITING_COMMAND_COPY;
    case MenuRole::paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case MenuRole::select_all: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default: return nullptr;
  }
}

// There is one per item widget, owned by its activate connection and deleted by that connection's
// destroy notifier. It holds its own MenuItem.
struct Activation {
  Shell::Impl* shell;
  WindowImpl* window;
  MenuItem item;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* a = static_cast<Activation*>(data);
  a->shell->menu_item_chosen(*a->window, a->item);
}

}  // namespace

// Every part but the last is a modifier, and repeats only OR the same mask in again. The last part
// is the key: a single character is lowercased and mapped to its keyval, so "Ctrl+A" and "ctrl+a"
// give the same accelerator. A longer name such as "F5" is looked up by name.
zarto::Result<Accelerator> parse_accelerator(std::string_view text) {
  auto refuse = [&](std::string_view why) {
    return zarto::fail("the accelerator \"" + std::string(text) + "\" cannot be read: " + std::string(why));
  };
  if (text.empty()) return refuse("it is empty");
  auto parts = split_plus(text);
  Accelerator accelerator;
  // split_plus always gives at least one part, so parts.back() below exists.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string_view m = parts[i];
    if (equals_ignoring_case(m, "CmdOrCtrl") || equals_ignoring_case(m, "CommandOrControl") ||
        equals_ignoring_case(m, "Ctrl") || equals_ignoring_case(m, "Control"))
      accelerator.modifiers |= GDK_CONTROL_MASK;
    else if (equals_ignoring_case(m, "Shift"))
      accelerator.modifiers |= GDK_SHIFT_MASK;
    else if (equals_ignoring_case(m, "Alt"))
      accelerator.modifiers |= GDK_MOD1_MASK;
    else
      return refuse("unknown modifier " + std::string(m));
  }
  std::string key(parts.back());
  if (key.empty()) return refuse("it names no key");
  if (g_utf8_validate(key.c_str(), -1, nullptr) && g_utf8_strlen(key.c_str(), -1) == 1) {
    gunichar c = g_unichar_tolower(g_utf8_get_char(key.c_str()));
    accelerator.key = gdk_unicode_to_keyval(c);
  } else {
    accelerator.key = gdk_keyval_from_name(key.c_str());
    // Both values mean GDK knows no key by that name.
    if (accelerator.key == GDK_KEY_VoidSymbol || accelerator.key == 0) return refuse("unknown key " + key);
  }
  return accelerator;
}

// Accelerators are compared after parsing, as key and modifier pairs, so "Ctrl+S" and "control+s"
// count as the same one.
zarto::Status check_menu_bar(const MenuBar& bar) {
  std::set<std::pair<unsigned, unsigned>> taken;
  for (const auto& menu : bar) {
    if (menu.title.empty()) return zarto::fail("a menu has no title");
    for (const auto& item : menu.items) {
      if (item.role == MenuRole::separator) continue;
      if (item.label.empty()) return zarto::fail("an item of the menu " + menu.title + " has no label");
      if (item.role == MenuRole::own && item.id.empty())
        return zarto::fail("the menu item " + item.label + " has no id");
      if (item.accelerator.empty()) continue;
      auto accelerator = parse_accelerator(item.accelerator);
      if (!accelerator) return zarto::fail("the menu item " + item.label + ": " + accelerator.error());
      if (!taken.emplace(accelerator->key, accelerator->modifiers).second)
        return zarto::fail("the menu item " + item.label + ": the accelerator \"" + item.accelerator +
                           "\" is taken by another item");
    }
  }
  return zarto::ok_status();
}

GtkWidget* build_menu_bar(Shell::Impl& shell, WindowImpl& window, GtkAccelGroup* accelerators) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& menu : shell.menu) {
    GtkWidget* top = gtk_menu_item_new_with_label(menu.title.c_str());
    GtkWidget* submenu = gtk_menu_new();
    // Every submenu shares the one accelerator group of the window, which is where the registered
    // shortcuts live.
    gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators);
    for (const auto& item : menu.items) {
      if (item.role == MenuRole::separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(submenu), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
      gtk_widget_set_sensitive(widget, item.enabled);
      // A role's default shortcut is only shown. An item's own accelerator replaces it and is also
      // registered, so GTK then activates the item on that key.
      Accelerator shown = shown_shortcut(item.role);
      if (!item.accelerator.empty()) {
        // Checked by check_menu_bar before any window exists.
        shown = parse_accelerator(item.accelerator).value();
        gtk_widget_add_accelerator(widget, "activate", accelerators, shown.key,
                                   static_cast<GdkModifierType>(shown.modifiers), GTK_ACCEL_VISIBLE);
      }
      // A key of 0 means neither a role shortcut nor an accelerator applies, so the label shows
      // none.
      if (shown.key)
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget))), shown.key,
                                  static_cast<GdkModifierType>(shown.modifiers));
      // The notifier frees the Activation when the handler goes away with its widget.
      g_signal_connect_data(
          widget, "activate", G_CALLBACK(on_activate), new Activation{&shell, &window, item},
          [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags{});
      gtk_menu_shell_append(GTK_MENU_SHELL(submenu), widget);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), submenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

void Shell::Impl::menu_item_chosen(WindowImpl& window, const MenuItem& item) {
  GtkWindow* gtk_window = window.gtk_window();
  switch (item.role) {
    case MenuRole::own:
      // Without a handler, a choice of an own item is ignored.
      if (menu_click_handler) menu_click_handler(*self, window, item.id);
      return;
    case MenuRole::about: {
      // Without a logo of its own the About window shows a missing-image sign.
      const Icon& logo = context.logo.rgba ? context.logo : context.icon;
      // The RGBA rows are width * 4 bytes. The pixbuf wraps logo.rgba without copying it and frees
      // nothing. With neither a logo nor an icon it is null.
      GObjectPtr<GdkPixbuf> pixbuf(logo.rgba
                                       ? gdk_pixbuf_new_from_data(logo.rgba, GDK_COLORSPACE_RGB, TRUE, 8, logo.width,
                                                                  logo.height, logo.width * 4, nullptr, nullptr)
                                       : nullptr);
      gtk_show_about_dialog(gtk_window, "program-name", context.product_name.c_str(), "version",
                            context.version.c_str(), "title", item.label.c_str(), "logo", pixbuf.get(), nullptr);
      return;
    }
    case MenuRole::quit: self->quit(); return;
    case MenuRole::close_window: gtk_window_close(gtk_window); return;
    case MenuRole::minimize: gtk_window_iconify(gtk_window); return;
    case MenuRole::maximize:
      // The same item both maximizes and restores, depending on the window's current state.
      if (gtk_window_is_maximized(gtk_window))
        gtk_window_unmaximize(gtk_window);
      else
        gtk_window_maximize(gtk_window);
      return;
    case MenuRole::full_screen: {
      GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(gtk_window));
      // A window not yet realized has no GdkWindow and counts as not full screen, so the item
      // makes it full screen.
      bool full = gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN);
      if (full)
        gtk_window_unfullscreen(gtk_window);
      else
        gtk_window_fullscreen(gtk_window);
      return;
    }
    case MenuRole::separator: return;
    default:
      // The remaining roles run WebKit's editing command in this window's view.
      if (const char* command = editing_command(item.role))
        webkit_web_view_execute_editing_command(window.web_view(), command);
      return;
  }
}

}  // namespace webshell
