/*
 * Checks accelerator parsing and menu bar validation. Accelerator text must read into a GTK key
 * and modifier mask or give a fixed error message. A whole menu bar is refused with a message
 * naming the problem.
 */
#include "webshell/menu.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace {

TEST(Accelerators, ReadAsGtkTakesThem) {
  // The cases show that CmdOrCtrl maps to the Control mask, that modifier names are read in any
  // case, and that a letter key becomes its lower-case keysym. In "Ctrl++" the last plus is the
  // key itself.
  struct Case {
    const char* text;
    unsigned key;
    unsigned modifiers;
    const char* error;  // nullptr when it reads
  } cases[] = {
      {"CmdOrCtrl+N", GDK_KEY_n, GDK_CONTROL_MASK, nullptr},
      {"cmdorctrl+o", GDK_KEY_o, GDK_CONTROL_MASK, nullptr},
      {"Shift+Ctrl+Z", GDK_KEY_z, GDK_CONTROL_MASK | GDK_SHIFT_MASK, nullptr},
      {"Alt+F4", GDK_KEY_F4, GDK_MOD1_MASK, nullptr},
      {"F11", GDK_KEY_F11, 0, nullptr},
      {"Ctrl++", GDK_KEY_plus, GDK_CONTROL_MASK, nullptr},
      {"", 0, 0, "the accelerator \"\" cannot be read: it is empty"},
      {"Hyper+N", 0, 0, "the accelerator \"Hyper+N\" cannot be read: unknown modifier Hyper"},
      {"Ctrl+NoSuchKey", 0, 0, "the accelerator \"Ctrl+NoSuchKey\" cannot be read: unknown key NoSuchKey"},
  };
  for (const auto& c : cases) {
    auto a = webshell::parse_accelerator(c.text);
    if (c.error) {
      ASSERT_FALSE(a) << c.text;
      EXPECT_EQ(a.error(), c.error);
      continue;
    }
    ASSERT_TRUE(a) << c.text << ": " << a.error();
    EXPECT_EQ(a->key, c.key) << c.text;
    EXPECT_EQ(a->modifiers, c.modifiers) << c.text;
  }
}

TEST(MenuBars, RefusedBeforeAnythingIsBuilt) {
  using webshell::MenuItem;
  using webshell::MenuRole;
  // Builds an item with only the three fields these cases vary.
  auto own = [](std::string label, std::string id, std::string accelerator) {
    MenuItem item;
    item.label = std::move(label);
    item.id = std::move(id);
    item.accelerator = std::move(accelerator);
    return item;
  };
  // The last case is refused because "Ctrl+N" and "CmdOrCtrl+n" read to the same key and
  // modifiers, even in different menus; the error names the later item.
  struct Case {
    webshell::MenuBar bar;
    const char* error;
  } cases[] = {
      {{{"File", {own("New", "new", "Ctrl+N"), own("Open", "open", "Ctrl+O")}}}, nullptr},
      {{{"", {own("New", "new", "")}}}, "a menu has no title"},
      {{{"File", {own("", "new", "")}}}, "an item of the menu File has no label"},
      {{{"File", {own("New", "", "")}}}, "the menu item New has no id"},
      {{{"File", {own("New", "new", "Ctrl+Nope")}}},
       "the menu item New: the accelerator \"Ctrl+Nope\" cannot be read: unknown key Nope"},
      {{{"File", {own("New", "new", "Ctrl+N")}}, {"Edit", {own("Next", "next", "CmdOrCtrl+n")}}},
       "the menu item Next: the accelerator \"CmdOrCtrl+n\" is taken by another item"},
  };
  // Each error names the menu or item at fault, and accelerator errors carry the parser's message
  // after the item's label.
  for (const auto& c : cases) {
    auto checked = webshell::check_menu_bar(c.bar);
    if (!c.error) {
      EXPECT_TRUE(checked) << checked.error();
      continue;
    }
    ASSERT_FALSE(checked) << c.error;
    EXPECT_EQ(checked.error(), c.error);
  }
}

}  // namespace
