// A window at the screen's top left that offers one file for dragging, so that a test can
// drag it onto a web view with the X pointer.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "webshell/glib_ptr.h"

namespace webshell::testing {

inline std::string& drag_source_uri() {
  static std::string uri;
  return uri;
}

inline void give_drag_source_uri(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gchar* uris[] = {drag_source_uri().data(), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

inline GtkWidget* open_drag_source(const std::string& path) {
  std::string& uri = drag_source_uri();
  webshell::GCharPtr made(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  uri = made ? made.get() : "";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(give_drag_source_uri), nullptr);
  gtk_widget_show_all(window);
  return window;
}

}  // namespace webshell::testing
