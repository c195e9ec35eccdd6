// Touchpad pinches on a web view, handed to its page as gesture events. WebKitGTK gives the
// page no gesture events, and left alone it would magnify the whole view instead; the page
// zooms its document itself from `gesturestart`, `gesturechange` (with `scale`, `clientX`
// and `clientY`) and `gestureend`.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

namespace webshell::detail {

class PinchForwarder {
 public:
  // `view` outlives this object's signal connection.
  explicit PinchForwarder(WebKitWebView* view);
  ~PinchForwarder();
  PinchForwarder(const PinchForwarder&) = delete;
  PinchForwarder& operator=(const PinchForwarder&) = delete;

  // Puts a whole pinch through GTK's event handling, as a touchpad would: a begin at (x, y)
  // in the view's coordinates, one update per scale, and an end. For automated tests, which
  // have no touchpad.
  static void synthesise(WebKitWebView* view, double x, double y, const std::vector<double>& scales);

 private:
  static gboolean on_event(GtkWidget* widget, GdkEvent* event, gpointer self);

  WebKitWebView* view_;
  gulong handler_ = 0;
};

}  // namespace webshell::detail
