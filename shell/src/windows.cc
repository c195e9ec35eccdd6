// Windows: each a GTK window holding one web view that never leaves the program's own
// pages, with the drop target around it.
#include <cstdio>

#include "shell_impl.h"
#include "webshell/glib_ptr.h"

namespace webshell {

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // The view never leaves the program's own pages (a dropped file:// included).
  if (!uri || !g_str_has_prefix(uri, app_prefix().c_str())) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

zarto::Result<Window*> Shell::create_window(const WindowEntry& entry) {
  Impl& impl = *impl_;
  if (window(entry.label)) return zarto::fail("a window labelled " + entry.label + " already exists");
  if (!impl.context.files.find("/" + entry.url))
    return zarto::fail("the page " + entry.url + " is not among the embedded files");

  GtkWidget* gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(gtk_window), entry.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(gtk_window), static_cast<int>(entry.width), static_cast<int>(entry.height));
  GdkGeometry geometry{};
  geometry.min_width = static_cast<int>(entry.min_width);
  geometry.min_height = static_cast<int>(entry.min_height);
  gtk_window_set_geometry_hints(GTK_WINDOW(gtk_window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  const Icon& icon = impl.context.icon;
  if (icon.rgba && icon.width > 0 && icon.height > 0) {
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                          icon.height, icon.width * 4, nullptr, nullptr));
    gtk_window_set_icon(GTK_WINDOW(gtk_window), pixbuf.get());
  }

  bool automation = false;
#ifdef WEBSHELL_AUTOMATION
  automation = impl.options.automation;
#endif
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context,
                                            "is-controlled-by-automation", automation, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, impl.options.developer_tools);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Painting on the CPU, nothing of the page goes through OpenGL (see painting_mode.h).
  if (impl.cpu_painting)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Until the page paints, the view shows its background: the theme's, not WebKit's white,
  // so that a dark theme does not flash white while the page loads.
  GdkRGBA background{1, 1, 1, 1};
  if (gtk_style_context_lookup_color(gtk_widget_get_style_context(gtk_window), "theme_base_color", &background))
    webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  // A new page cannot finish the calls of the one before: their collected parts go.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(data)->parts.drop_view(v);
                   }),
                   &impl);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(gtk_window), box);

  auto owned = std::make_unique<WindowImpl>(impl, entry, gtk_window, view);
  WindowImpl* w = owned.get();
  w->drop_target = std::make_unique<detail::DropTarget>(
      box, GTK_WIDGET(view),
      [this, w](std::string_view event, const nlohmann::json& payload) { impl_->send_event(*w, event, payload); },
      [this, w](const std::vector<std::string>& paths) {
        if (!impl_->window_event_hook) return;
        auto status = impl_->window_event_hook(*this, *w, WindowEvent{WindowEvent::Kind::dropped, paths});
        if (!status) impl_->stop("handling a drop on the window: " + status.error(), 1);
      });
  // Touchpad pinches go to the page as gesture events, not to WebKit's own magnification.
  w->pinch = std::make_unique<detail::PinchForwarder>(view);
  impl.windows.push_back(std::move(owned));
  if (!impl.menu.empty()) {
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(gtk_window), accelerators);
    g_object_unref(accelerators);  // the window keeps it
    GtkWidget* bar = build_menu_bar(impl, *w, accelerators);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box), bar, 0);
  }

  g_signal_connect(view, "close",
                   G_CALLBACK(+[](WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }),
                   gtk_window);
  g_signal_connect(gtk_window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     for (const auto& w : impl->windows)
                       if (w->window_ == widget) impl->parts.drop_view(w->view_);
                     std::erase_if(impl->windows, [&](const auto& w) { return w->window_ == widget; });
                     if (impl->windows.empty()) gtk_main_quit();
                   }),
                   &impl);

  std::string uri = app_prefix() + entry.url;
  webkit_web_view_load_uri(view, uri.c_str());
  gtk_widget_realize(gtk_window);
  if (entry.visible) w->show();
  return static_cast<Window*>(w);
}

Window* Shell::window(std::string_view label) const {
  for (auto& w : impl_->windows)
    if (w->label_ == label) return w.get();
  return nullptr;
}

}  // namespace webshell
