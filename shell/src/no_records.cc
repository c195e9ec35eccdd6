#include "no_records.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <gtk/gtk.h>

namespace webshell::detail {

namespace {

constexpr const char* kChooserSchema = "org.gtk.Settings.FileChooser";
// Where GTK 3's file chooser looks for its settings object on the screen's GtkSettings
// before it makes one on the user's settings store (gtkfilechooserutils.c).
constexpr const char* kChooserSettingsKey = "-gtk-file-chooser-settings";

}  // namespace

void keep_no_desktop_records() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  // Set by the application, so neither XSETTINGS nor settings.ini turn it back on.
  g_object_set(settings, "gtk-recent-files-enabled", FALSE, nullptr);
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(g_settings_schema_source_get_default(), kChooserSchema, TRUE);
  if (!schema) return;  // no GTK file chooser settings installed: nothing to keep from them
  GSettingsBackend* memory = g_memory_settings_backend_new();
  GSettings* chooser = g_settings_new_full(schema, memory, nullptr);
  g_object_unref(memory);
  g_settings_schema_unref(schema);
  g_object_set_qdata_full(G_OBJECT(settings), g_quark_from_static_string(kChooserSettingsKey), chooser, g_object_unref);
}

}  // namespace webshell::detail
