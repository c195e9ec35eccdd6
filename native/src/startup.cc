#include "startup.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "stats.h"

namespace app {

namespace {

// The primary monitor's work area; where GTK names no primary monitor (Wayland), that of the
// monitor the window is on, or else of the first monitor.
std::optional<WorkArea> work_area_for(GtkWindow* window) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  GdkWindow* placed = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (!monitor && placed) monitor = gdk_display_get_monitor_at_window(display, placed);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  // GTK gives the work area in logical units already; the placement takes physical
  // pixels, as monitors report them, and divides by the scale itself.
  gdk_monitor_get_workarea(monitor, &area);
  const double scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  return WorkArea{area.x * scale, area.y * scale, area.width * scale, area.height * scale, scale};
}

}  // namespace

Placement place_main_window(double entry_width, double entry_height, const std::optional<WorkArea>& monitor) {
  if (!monitor) return Placement{entry_width, entry_height, std::nullopt, std::nullopt};
  const double s = monitor->scale;
  const double w = monitor->width / s, h = monitor->height / s, x = monitor->x / s, y = monitor->y / s;
  Placement p;
  p.width = std::min(entry_width, w - kHorizontalMargin);
  p.height = std::min(entry_height, h - kVerticalMargin);
  p.x = x + (w - p.width - kHorizontalMargin) * 0.5;
  p.y = y + (h - p.height - kVerticalMargin) * 0.5;
  return p;
}

zarto::Status create_main_window(webshell::Shell& shell) {
  const webshell::WindowEntry* entry = nullptr;
  for (const auto& w : shell.context().windows)
    if (w.label == kMainWindowLabel) {
      entry = &w;
      break;
    }
  if (!entry) return zarto::fail("the main window is missing from the configuration");
  webshell::WindowEntry hidden = *entry;
  hidden.visible = false;
  auto window = shell.create_window(hidden);
  if (!window) return std::move(window).take_error();
  Placement p = place_main_window(entry->width, entry->height, work_area_for((*window)->gtk_window()));
  (*window)->set_inner_size(p.width, p.height);
  if (p.x && p.y) (*window)->set_position(*p.x, *p.y);
  (*window)->show();
  return zarto::ok_status();
}

zarto::Status set_up(webshell::Shell& shell, const ApplicationContext& context) {
  if (auto shown = create_main_window(shell); !shown) return shown;
  // With ZARTO_PDF_NO_STATS set this sends nothing and succeeds.
  return stats::send("launch", package_version_text(context));
}

zarto::Status window_event(FileState& files, webshell::Shell& shell, const webshell::WindowEvent& event) {
  if (event.kind != webshell::WindowEvent::Kind::dropped) return zarto::ok_status();
  return dropped(files, event.paths,
                 [&shell](const nlohmann::json& payload) { return shell.emit("pdf-dropped", payload); });
}

}  // namespace app
