// GTK keeps records of its own in the user's home: the files chosen in its file dialogs in
// ~/.local/share/recently-used.xbel, and its file chooser's state (last folder, sizes,
// sorting) in the user's settings store (dconf). The program keeps nothing between runs,
// so it switches both off. Main thread, after gtk_init.
#pragma once

namespace webshell::detail {

void keep_no_desktop_records();

}  // namespace webshell::detail
