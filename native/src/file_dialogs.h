// The program's native file dialogs and desktop handlers: GTK's native file choosers on
// the main thread while the calling worker waits, the default application through GIO,
// and the file manager through org.freedesktop.FileManager1 on the session bus.
#pragma once

#include "commands.h"
#include "file_commands.h"
#include "menu.h"
#include "webshell/shell.h"

namespace app {

// Dialogs over the window labelled "main" of `app.shell`, read when a dialog opens, titled
// in `language`.
FileDialogs native_file_dialogs(const AppHandle& app, menu::Language language);
Desktop native_desktop();

// Shows the file selected in the desktop's file manager (ShowItems); when no file manager
// answers on the session bus, opens the folder holding it instead. `path` is made absolute
// and resolved first. The error is the cause.
zarto::Status reveal_in_file_manager(const std::string& path);

}  // namespace app
