// The native menu: the language choice, and the real GTK menu bar of the main window with
// its labels, shortcuts and clicks (needs a display; the tests run under Xvfb).
#include "menu.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app_context.h"
#include "webshell/shell.h"

webshell::FileTable page_files();

namespace {

// Only the first language decides, and its primary part before '-', '_', '.' or '@' must be "es"
// in any case. So "en-US, es-ES" stays English, "esp" and "eu-ES" do not match, and an empty list
// gives English.
TEST(MenuLanguage, SpanishOnlyForAnEsPrimaryPart) {
  struct Case {
    std::vector<std::string> languages;
    menu::Language expected;
  } cases[] = {
      {{"es-ES"}, menu::Language::spanish},
      {{"es_ES"}, menu::Language::spanish},
      {{"ES-mx"}, menu::Language::spanish},
      {{"es"}, menu::Language::spanish},
      {{"es_ES.UTF-8"}, menu::Language::spanish},
      {{"es@euro"}, menu::Language::spanish},
      {{"en-US", "es-ES"}, menu::Language::english},
      {{"fr-FR"}, menu::Language::english},
      {{"esp"}, menu::Language::english},
      {{"eu-ES"}, menu::Language::english},
      {{}, menu::Language::english},
  };
  for (const auto& c : cases)
    EXPECT_EQ(menu::language_for(c.languages), c.expected) << (c.languages.empty() ? "none" : c.languages[0]);
}

struct ShownItem {
  std::string label;
  std::string shortcut;  // as GTK names it, empty when none is shown
};
using ShownMenus = std::vector<std::pair<std::string, std::vector<ShownItem>>>;

// A depth-first search that returns the first GtkMenuBar under widget. It stops at the first match
// and frees each child list GTK handed out.
GtkWidget* find_menu_bar(GtkWidget* widget) {
  if (GTK_IS_MENU_BAR(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) found = find_menu_bar(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

// Lists each top item's label with its submenu entries. Separators become "-". For other entries,
// the key shown by the child GtkAccelLabel is named by gtk_accelerator_name, for example
// "<Primary>q". Every top item needs a submenu, and every non-separator entry's child must be an
// accel label.
ShownMenus shown_menus(GtkWidget* bar) {
  ShownMenus menus;
  GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* t = tops; t; t = t->next) {
    GtkMenuItem* top = GTK_MENU_ITEM(t->data);
    auto& [title, items] = menus.emplace_back(gtk_menu_item_get_label(top), std::vector<ShownItem>{});
    GList* entries = gtk_container_get_children(GTK_CONTAINER(gtk_menu_item_get_submenu(top)));
    for (GList* e = entries; e; e = e->next) {
      if (GTK_IS_SEPARATOR_MENU_ITEM(e->data)) {
        items.push_back({"-", ""});
        continue;
      }
      GtkWidget* label = gtk_bin_get_child(GTK_BIN(e->data));
      guint key = 0;
      GdkModifierType mods{};
      gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &key, &mods);
      // An entry with no key gets an empty g_strdup copy, so the g_free below frees a GLib string
      // on both paths.
      gchar* name = key ? gtk_accelerator_name(key, mods) : g_strdup("");
      items.push_back({gtk_menu_item_get_label(GTK_MENU_ITEM(e->data)), name});
      g_free(name);
    }
    g_list_free(entries);
  }
  g_list_free(tops);
  return menus;
}

struct MenuRun {
  ShownMenus menus;
  std::vector<std::string> clicked;
  std::vector<std::pair<std::string, bool>> keys;  // accelerator, whether the menu took it
};

// Runs a real shell whose startup hook opens the first window visible and drains pending GTK
// events so the menu bar is built. It then reads the menus, tries each test accelerator on the
// window, and quits, so shell.run returns once the hook finishes.
MenuRun run_menu(menu::Language language) {
  auto context = app::build_application_context(page_files());
  EXPECT_TRUE(context);
  MenuRun out;
  webshell::Hooks hooks;
  hooks.menu_builder = [language](webshell::Shell& s) -> zarto::Result<webshell::MenuBar> {
    return menu::build(language, s.context().product_name);
  };
  // Clicks are recorded by item id in the order they arrive. The accelerator loop below is what
  // produces them.
  hooks.menu_click_handler = [&out](webshell::Shell&, webshell::Window&, std::string_view id) {
    out.clicked.emplace_back(id);
  };
  hooks.startup_hook = [&out](webshell::Shell& s) -> zarto::Status {
    webshell::WindowEntry entry = s.context().windows.front();
    entry.visible = true;  // a hidden window's menu takes no keys
    auto window = s.create_window(entry);
    if (!window) return std::move(window).take_error();
    GtkWindow* gtk_window = (*window)->gtk_window();
    while (gtk_events_pending()) gtk_main_iteration();
    out.menus = shown_menus(find_menu_bar(GTK_WIDGET(gtk_window)));
    // Keys the page owns must pass the menu by: only New, Open, Close and Quit are bound.
    for (const char* accelerator : {"<Control>o", "<Control>n", "<Control>plus", "<Control>minus", "<Control>equal",
                                    "<Control>0", "<Control>c", "<Control>v", "<Control>a", "<Control>z"}) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(accelerator, &key, &mods);
      // gtk_accel_groups_activate reports whether any accel group on the window took the key. That
      // result is what the test compares against the expected bound keys.
      bool taken = gtk_accel_groups_activate(G_OBJECT(gtk_window), key, mods);
      out.keys.emplace_back(accelerator, taken);
    }
    s.quit();
    return zarto::ok_status();
  };
  webshell::Shell shell(std::move(context->shell), {}, std::move(hooks));
  EXPECT_EQ(shell.run(), 0);
  return out;
}

// Both languages must show the same menus, separators and shortcuts, differing only in labels.
// Shortcuts compare as GTK names, where <Primary> is Control on Linux.
TEST(MenuBar, EnglishAndSpanishWithTheSameShortcuts) {
  const ShownMenus english = {
      {"Zarto PDF", {{"About Zarto PDF", ""}, {"-", ""}, {"Quit Zarto PDF", "<Primary>q"}}},
      {"File", {{"New", "<Primary>n"}, {"Open\u2026", "<Primary>o"}, {"-", ""}, {"Close Window", "<Primary>w"}}},
      {"Edit",
       {{"Undo", "<Primary>z"},
        {"Redo", "<Primary><Shift>z"},
        {"-", ""},
        {"Cut", "<Primary>x"},
        {"Copy", "<Primary>c"},
        {"Paste", "<Primary>v"},
        {"Select All", "<Primary>a"}}},
      {"Window", {{"Minimize", ""}, {"Zoom", ""}, {"-", ""}, {"Enter Full Screen", "F11"}}},
  };
  const ShownMenus spanish = {
      {"Zarto PDF", {{"Acerca de Zarto PDF", ""}, {"-", ""}, {"Salir de Zarto PDF", "<Primary>q"}}},
      {"Archivo",
       {{"Nuevo", "<Primary>n"}, {"Abrir\u2026", "<Primary>o"}, {"-", ""}, {"Cerrar ventana", "<Primary>w"}}},
      {"Edici\u00f3n",
       {{"Deshacer", "<Primary>z"},
        {"Rehacer", "<Primary><Shift>z"},
        {"-", ""},
        {"Cortar", "<Primary>x"},
        {"Copiar", "<Primary>c"},
        {"Pegar", "<Primary>v"},
        {"Seleccionar todo", "<Primary>a"}}},
      {"Ventana", {{"Minimizar", ""}, {"Zoom", ""}, {"-", ""}, {"Pantalla completa", "F11"}}},
  };
  for (auto [language, expected] : {std::pair{menu::Language::english, english}, {menu::Language::spanish, spanish}}) {
    MenuRun run = run_menu(language);
    ASSERT_EQ(run.menus.size(), expected.size());
    for (std::size_t m = 0; m < expected.size(); ++m) {
      EXPECT_EQ(run.menus[m].first, expected[m].first);
      ASSERT_EQ(run.menus[m].second.size(), expected[m].second.size()) << expected[m].first;
      for (std::size_t i = 0; i < expected[m].second.size(); ++i) {
        EXPECT_EQ(run.menus[m].second[i].label, expected[m].second[i].label);
        EXPECT_EQ(run.menus[m].second[i].shortcut, expected[m].second[i].shortcut) << expected[m].second[i].label;
      }
    }
    // The order follows the accelerator list in run_menu, which tries Control+O before Control+N.
    EXPECT_EQ(run.clicked, (std::vector<std::string>{"open", "new"}));
    for (const auto& [key, taken] : run.keys)
      EXPECT_EQ(taken, key == std::string("<Control>o") || key == std::string("<Control>n")) << key;
  }
}

}  // namespace
