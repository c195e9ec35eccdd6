/*
 * Shows GTK native file choosers for worker threads. choose posts the dialog's setup to the main
 * thread and then blocks on a MainThreadAnswer until on_response, or the signal's destroy notify,
 * gives the choice. The answer is shared between the waiting worker and a heap-held shared pointer
 * passed as the signal's data. The desktop handlers turn paths into file URIs: open hands one to
 * the default handler, and reveal asks the session bus's file manager to show the file, falling
 * back to opening its folder.
 */
#include "file_dialogs.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "app_context.h"
#include "main_thread_answer.h"
#include "web_pages.h"
#include "webshell/glib_ptr.h"

namespace app {

namespace {

using Choice = zarto::Result<std::optional<std::string>>;
using webshell::GCharPtr;

struct ChooserRequest {
  GtkFileChooserAction action;
  const char* title;
  std::string name;  // proposed name (save)
  std::optional<std::string> folder;
};

void add_pdf_filter(GtkFileChooser* chooser) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "PDF");
  // GTK's patterns are case-sensitive: Report.PDF is as much a PDF as report.pdf.
  gtk_file_filter_add_pattern(filter, "*.[pP][dD][fF]");
  gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // The answer outlives the dialog: the waiting worker holds it too.
  auto& answer = *static_cast<std::shared_ptr<MainThreadAnswer<Choice>>*>(data);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Cancel, close or any other response counts as a cancellation: an empty choice, not an error.
  if (response != GTK_RESPONSE_ACCEPT) {
    answer->give(Choice(std::optional<std::string>()));
  } else if (GCharPtr path{gtk_file_chooser_get_filename(chooser)}) {
    answer->give(Choice(std::optional<std::string>(path.get())));
  } else {
    // An accepted choice with no local file name is an error whose text is the chosen URI, or a
    // fixed text when there is none.
    GCharPtr uri{gtk_file_chooser_get_uri(chooser)};
    answer->give(Choice(zarto::Error{uri ? uri.get() : "the dialog gave no address"}));
  }
  // Destroy closes the dialog; the unref then drops the reference that gtk_file_chooser_native_new
  // returned.
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
}

Choice choose(webshell::Shell& shell, ChooserRequest request) {
  auto answer = std::make_shared<MainThreadAnswer<Choice>>();
  webshell::Shell::run_on_main([&shell, request = std::move(request), answer] {
    // The main window is looked up each time a dialog opens; without it the dialog has no parent.
    webshell::Window* main = shell.window(kMainWindowLabel);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title, main ? main->gtk_window() : nullptr,
                                                               request.action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    add_pdf_filter(chooser);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (request.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      // GTK asks the user before an existing file is chosen for replacement.
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (request.folder) gtk_file_chooser_set_current_folder(chooser, request.folder->c_str());
      gtk_file_chooser_set_current_name(chooser, request.name.c_str());
    }
    // The heap copy of the shared pointer keeps the answer alive until the handler is
    // disconnected, when the destroy notify deletes it.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_response), new std::shared_ptr<MainThreadAnswer<Choice>>(answer),
        [](gpointer p, GClosure*) {
          auto* held = static_cast<std::shared_ptr<MainThreadAnswer<Choice>>*>(p);
          // A dialog gone without an answer counts as cancelled.
          (*held)->give(Choice(std::optional<std::string>()));
          delete held;
        },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  // The worker blocks here until the main thread gives a choice.
  return answer->wait();
}

std::string file_uri(const std::string& path) {
  GCharPtr uri{g_filename_to_uri(path.c_str(), nullptr, nullptr)};
  return uri ? uri.get() : "";
}

}  // namespace

FileDialogs native_file_dialogs(const AppHandle& app, menu::Language language) {
  // Any language other than Spanish gets the English titles.
  const bool spanish = language == menu::Language::spanish;
  const char* open_title = spanish ? "Abrir PDF" : "Open PDF";
  const char* save_title = spanish ? "Guardar el PDF firmado" : "Save the signed PDF";
  return FileDialogs{
      [&app, open_title] {
        return choose(*app.shell, {GTK_FILE_CHOOSER_ACTION_OPEN, open_title, {}, std::nullopt});
      },
      [&app, save_title](const std::string& name, const std::optional<std::string>& folder) {
        return choose(*app.shell, {GTK_FILE_CHOOSER_ACTION_SAVE, save_title, name, folder});
      },
  };
}

zarto::Status reveal_in_file_manager(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  // A missing file fails here with its errno text, before any bus is contacted.
  if (!resolved) return zarto::fail(std::strerror(errno));
  const std::string absolute = resolved;
  std::free(resolved);

  GError* raw = nullptr;
  webshell::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  webshell::GErrorPtr bus_error(raw);
  if (bus) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", file_uri(absolute).c_str());
    raw = nullptr;
    // ShowItems gets a one-element URI list and an empty startup id; a timeout of -1 uses the
    // default call timeout.
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
    webshell::GErrorPtr call_error(raw);
    if (reply) {
      g_variant_unref(reply);
      return zarto::ok_status();
    }
  }
  // No file manager on the bus (or no bus): the folder, in whatever opens folders.
  GCharPtr folder{g_path_get_dirname(absolute.c_str())};
  return web_pages::launch_default_handler(file_uri(folder.get()));
}

Desktop native_desktop() {
  return Desktop{
      [](const std::string& path) { return web_pages::launch_default_handler(file_uri(path)); },
      reveal_in_file_manager,
  };
}

}  // namespace app
