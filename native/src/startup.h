// Start-up: the main window's size and place on its monitor, the start-up hook
// and the window-event hook the shell runs.
#pragma once

#include <optional>

#include "commands.h"
#include "file_commands.h"
#include "webshell/shell.h"

namespace app {

// A monitor's work area (the part panels leave free) in physical pixels, and its scale.
struct WorkArea {
  double x = 0, y = 0, width = 0, height = 0;
  double scale = 1;
};

struct Placement {
  double width = 0, height = 0;
  std::optional<double> x, y;  // none: wherever the window system puts it
};

inline constexpr double kHorizontalMargin = 16.0;
inline constexpr double kVerticalMargin = 40.0;

// The entry's size, shrunk to fit the work area less the margins and centred in it
// (logical units). Without a monitor, the entry's size and no position.
Placement place_main_window(double entry_width, double entry_height, const std::optional<WorkArea>& monitor);

// Builds the window labelled "main" from its entry, hidden, sizes and places it on the
// primary monitor (without one, on the monitor the window is on, or the first), then shows it.
zarto::Status create_main_window(webshell::Shell& shell);

// The start-up hook: the main window, then the usage event "launch".
zarto::Status set_up(webshell::Shell& shell, const ApplicationContext& context);

// The window-event hook: a drop goes to `dropped`; its error is fatal to the shell.
zarto::Status window_event(FileState& files, webshell::Shell& shell, const webshell::WindowEvent& event);

}  // namespace app
