// The drag source on its own, beside another program's window: drag_source PATH.
#include <cstdio>

#include "drag_source.h"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PATH\n", argv[0]);
    return 2;
  }
  g_signal_connect(webshell::testing::open_drag_source(argv[1]), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  return 0;
}
