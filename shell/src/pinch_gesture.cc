/*
 * Turns touchpad pinches on a web view into DOM gesture events in its page. The constructor
 * connects `on_event` to the view's "event" signal. For each pinch it takes the position relative
 * to the view and the scale, and calls `kDispatch` in the page with `type`, `scale`, `x` and `y`
 * as its arguments. `synthesise` builds the same GDK pinch events and passes them through GTK's
 * own dispatch, so they reach `on_event` as a real touchpad's events would.
 */
#include "pinch_gesture.h"

namespace webshell::detail {

namespace {

// The event is made in the page's own world and dispatched at the element under the
// fingers, so it bubbles as WebKit's own gesture events do where it has them.
constexpr const char* kDispatch = R"(
const target = document.elementFromPoint(x, y) || document.documentElement;
const event = new Event(type, { bubbles: true, cancelable: true });
Object.defineProperties(event, { scale: { value: scale }, clientX: { value: x }, clientY: { value: y } });
target.dispatchEvent(event);)";

const char* event_type(GdkTouchpadGesturePhase phase) {
  switch (phase) {
    case GDK_TOUCHPAD_GESTURE_PHASE_BEGIN: return "gesturestart";
    case GDK_TOUCHPAD_GESTURE_PHASE_UPDATE: return "gesturechange";
    // END and CANCEL both fall here, so a cancelled pinch also ends with `gestureend`.
    default: return "gestureend";
  }
}

// The widget's top-left corner on the screen.
void widget_origin(GtkWidget* widget, int& x, int& y) {
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  // A widget without its own GdkWindow draws into its parent's window, so its allocation offset is
  // added to that window's screen origin.
  if (!gtk_widget_get_has_window(widget)) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    x += allocation.x;
    y += allocation.y;
  }
}

}  // namespace

PinchForwarder::PinchForwarder(WebKitWebView* view) : view_(view) {
  // Without this mask GTK does not deliver touchpad gesture events to the widget.
  gtk_widget_add_events(GTK_WIDGET(view), GDK_TOUCHPAD_GESTURE_MASK);
  // The handler id is kept so the destructor can disconnect it, which stops callbacks with a
  // dangling `self`; copying is deleted for the same reason.
  handler_ = g_signal_connect(view, "event", G_CALLBACK(on_event), this);
}

PinchForwarder::~PinchForwarder() {
  if (handler_ != 0) g_signal_handler_disconnect(view_, handler_);
}

gboolean PinchForwarder::on_event(GtkWidget* widget, GdkEvent* event, gpointer self) {
  if (event->type != GDK_TOUCHPAD_PINCH) return FALSE;
  const GdkEventTouchpadPinch& pinch = event->touchpad_pinch;
  int ox = 0, oy = 0;
  // Screen coordinates minus the widget origin give view coordinates: with the origin at (100,
  // 50), an x_root of 340 becomes x 240.
  widget_origin(widget, ox, oy);
  // The scale of a begin is 1: the pinch starts from the present zoom.
  double scale = pinch.phase == GDK_TOUCHPAD_GESTURE_PHASE_BEGIN ? 1.0 : pinch.scale;
  GVariantBuilder args;
  // The dictionary keys become the names of the function's arguments, which `kDispatch` uses as
  // `type`, `scale`, `x` and `y`.
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "type",
                        g_variant_new_string(event_type(static_cast<GdkTouchpadGesturePhase>(pinch.phase))));
  g_variant_builder_add(&args, "{sv}", "scale", g_variant_new_double(scale));
  g_variant_builder_add(&args, "{sv}", "x", g_variant_new_double(pinch.x_root - ox));
  g_variant_builder_add(&args, "{sv}", "y", g_variant_new_double(pinch.y_root - oy));
  // A null world name runs the function in the page's own world, and a length of -1 takes the body
  // up to its terminating NUL. No callback is given, so the result is ignored.
  webkit_web_view_call_async_javascript_function(static_cast<PinchForwarder*>(self)->view_, kDispatch, -1,
                                                 g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
  // Handled: WebKit does not magnify the view as well.
  return TRUE;
}

void PinchForwarder::synthesise(WebKitWebView* view, double x, double y, const std::vector<double>& scales) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* window = gtk_widget_get_window(widget);
  // A view that is not realized has no window, so nothing is sent.
  if (!window) return;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
  int ox = 0, oy = 0;
  widget_origin(widget, ox, oy);
  int wx = 0, wy = 0;
  // Event x and y are relative to the GdkWindow, which differs from the view's own coordinates
  // when the view has no window of its own.
  gdk_window_get_origin(window, &wx, &wy);
  auto send = [&](GdkTouchpadGesturePhase phase, double scale) {
    GdkEvent* event = gdk_event_new(GDK_TOUCHPAD_PINCH);
    GdkEventTouchpadPinch& pinch = event->touchpad_pinch;
    // `gdk_event_free` releases the event's window reference, so one is taken here.
    pinch.window = GDK_WINDOW(g_object_ref(window));
    pinch.send_event = TRUE;
    pinch.phase = phase;
    pinch.time = GDK_CURRENT_TIME;
    pinch.n_fingers = 2;
    pinch.x_root = ox + x;
    pinch.y_root = oy + y;
    pinch.x = pinch.x_root - wx;
    pinch.y = pinch.y_root - wy;
    pinch.scale = scale;
    gdk_event_set_device(event, pointer);
    // This delivers the event synchronously, so each pinch event has reached `on_event` before the
    // next one is built.
    gtk_main_do_event(event);
    gdk_event_free(event);
  };
  send(GDK_TOUCHPAD_GESTURE_PHASE_BEGIN, 1.0);
  for (double scale : scales) send(GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, scale);
  // The end repeats the last scale, or 1.0 when no updates were given.
  send(GDK_TOUCHPAD_GESTURE_PHASE_END, scales.empty() ? 1.0 : scales.back());
}

}  // namespace webshell::detail
