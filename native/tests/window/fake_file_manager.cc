// A file manager as far as the desktop's D-Bus interface goes: owns
// org.freedesktop.FileManager1 on the session bus and prints each ShowItems call's first
// address as one line, then answers it. Prints "ready" once the name is owned.
#include <gio/gio.h>

namespace {

const char* kInterface =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "ShowItems") == 0) {
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) g_print("ShowItems %s\n", uri);
    g_variant_iter_free(uris);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

int main() {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* bus, const gchar*, gpointer data) {
        g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                          static_cast<GDBusNodeInfo*>(data)->interfaces[0], &vtable, nullptr, nullptr,
                                          nullptr);
      },
      [](GDBusConnection*, const gchar*, gpointer) { g_print("ready\n"); },
      [](GDBusConnection*, const gchar*, gpointer) { g_printerr("the name is taken or the bus is gone\n"); }, info,
      nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
