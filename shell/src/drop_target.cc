/*
 * Turns a drag of files over the web view into page events and a final callback, with the
 * container, not the view, as the GTK drop target. GTK's drag-motion, drag-leave, drag-drop and
 * drag-data-received signals drive one state shared through entered_, dropping_, leave_source_ and
 * the last position. The first motion asks for the uri list, and its arrival announces the enter
 * with paths. Later motions announce only the position. A leave is put off to idle so that a drop
 * coming straight after cancels it. The drop asks for the data again, and its arrival finishes the
 * drag, announces the drop and hands the paths to dropped_.
 */
#include "drop_target.h"

#include "webshell/glib_ptr.h"
#include "webshell/shell.h"

namespace webshell::detail {

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

}  // namespace

DropTarget::DropTarget(GtkWidget* container, GtkWidget* view, Notify notify, Dropped dropped)
    : container_(container), notify_(std::move(notify)), dropped_(std::move(dropped)) {
  // The view stops taking drops itself, so only the container's handlers below see them.
  gtk_drag_dest_unset(view);
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  // With no GTK defaults, nothing answers motion or finishes a drop for us, which is why on_motion
  // calls gdk_drag_status and on_data calls gtk_drag_finish.
  gtk_drag_dest_set(container, GtkDestDefaults(0), targets, 1, GDK_ACTION_COPY);
  // The ids are kept so the destructor can disconnect exactly these handlers.
  handlers_.push_back(g_signal_connect(container, "drag-motion", G_CALLBACK(on_motion), this));
  handlers_.push_back(g_signal_connect(container, "drag-leave", G_CALLBACK(on_leave), this));
  handlers_.push_back(g_signal_connect(container, "drag-drop", G_CALLBACK(on_drop), this));
  handlers_.push_back(g_signal_connect(container, "drag-data-received", G_CALLBACK(on_data), this));
}

DropTarget::~DropTarget() {
  // A pending idle leave would otherwise run later with a pointer to this destroyed object.
  if (leave_source_) g_source_remove(leave_source_);
  if (GTK_IS_WIDGET(container_))
    for (gulong id : handlers_) g_signal_handler_disconnect(container_, id);
}

std::vector<std::string> DropTarget::paths_from_uris(char** uris) {
  std::vector<std::string> paths;
  // A null array gives an empty list, and a URI that g_filename_from_uri cannot turn into a local
  // path is skipped.
  for (char** u = uris; u && *u; ++u) {
    GCharPtr path(g_filename_from_uri(*u, nullptr, nullptr));
    if (path) paths.emplace_back(path.get());
  }
  return paths;
}

nlohmann::json DropTarget::position() const { return {{"x", x_}, {"y", y_}}; }

void DropTarget::reset() {
  entered_ = false;
  dropping_ = false;
  paths_.clear();
}

gboolean DropTarget::on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer p) {
  auto* self = static_cast<DropTarget*>(p);
  if (self->leave_source_) {  // the pointer came back before the leave was announced
    g_source_remove(self->leave_source_);
    self->leave_source_ = 0;
  }
  self->x_ = x;
  self->y_ = y;
  if (!self->entered_) {
    self->entered_ = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);  // the enter notice follows with the paths
  } else {
    // The paths went with the enter notice, so later motions carry the position alone.
    self->notify_(kDragOverEvent, {{"position", self->position()}});
  }
  // Each motion must be answered by hand, since no GTK defaults are set; here it always accepts as
  // a copy.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void DropTarget::on_leave(GtkWidget*, GdkDragContext*, guint, gpointer p) {
  auto* self = static_cast<DropTarget*>(p);
  // GTK sends "leave" just before "drop": announce the leave only if no drop follows.
  if (self->leave_source_) return;
  // Only one idle leave is queued at a time. on_drop or a new motion removes it before it runs.
  self->leave_source_ = g_idle_add(
      [](gpointer p) -> gboolean {
        auto* self = static_cast<DropTarget*>(p);
        self->leave_source_ = 0;
        // A leave with no announced enter, or one overtaken by a drop, announces nothing.
        if (self->entered_ && !self->dropping_) {
          self->reset();
          self->notify_(kDragLeaveEvent, nullptr);
        }
        return G_SOURCE_REMOVE;
      },
      self);
}

gboolean DropTarget::on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer p) {
  auto* self = static_cast<DropTarget*>(p);
  if (self->leave_source_) {
    g_source_remove(self->leave_source_);
    self->leave_source_ = 0;
  }
  self->x_ = x;
  self->y_ = y;
  // This tells on_data that the coming data belongs to the drop, not to an enter.
  self->dropping_ = true;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void DropTarget::on_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                         gpointer p) {
  auto* self = static_cast<DropTarget*>(p);
  // A null selection gives no URIs and so an empty path list.
  char** uris = data ? gtk_selection_data_get_uris(data) : nullptr;
  std::vector<std::string> paths = paths_from_uris(uris);
  g_strfreev(uris);
  // This is the reply to the request from the first motion, sent as the enter notice.
  if (!self->dropping_) {
    self->paths_ = paths;
    self->notify_(kDragEnterEvent, {{"paths", paths}, {"position", self->position()}});
    return;
  }
  // The state is cleared before the notices go out, so the next drag starts again at its first
  // motion.
  self->reset();
  gtk_drag_finish(context, TRUE, FALSE, time);
  self->notify_(kDragDropEvent, {{"paths", paths}, {"position", self->position()}});
  self->dropped_(paths);
}

}  // namespace webshell::detail
