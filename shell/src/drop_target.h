// Files dragged over a web view, taken natively: the view itself is no drop target (WebKit
// would navigate to a dropped file:// and the page sees no paths), its container is.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace webshell::detail {

class DropTarget {
 public:
  using Notify = std::function<void(std::string_view event, const nlohmann::json& payload)>;
  using Dropped = std::function<void(const std::vector<std::string>& paths)>;

  // `container` holds `view`; both outlive this object's signal connections.
  DropTarget(GtkWidget* container, GtkWidget* view, Notify notify, Dropped dropped);
  ~DropTarget();
  DropTarget(const DropTarget&) = delete;
  DropTarget& operator=(const DropTarget&) = delete;

  // Local paths of a text/uri-list; other schemes are left out.
  static std::vector<std::string> paths_from_uris(char** uris);

 private:
  static gboolean on_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
  static void on_leave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
  static gboolean on_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
  static void on_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*, guint info, guint time,
                      gpointer self);
  void reset();
  nlohmann::json position() const;

  GtkWidget* container_;
  Notify notify_;
  Dropped dropped_;
  bool entered_ = false;
  bool dropping_ = false;
  std::vector<std::string> paths_;
  int x_ = 0, y_ = 0;
  guint leave_source_ = 0;
  std::vector<gulong> handlers_;
};

}  // namespace webshell::detail
