/*
 * Asks for a token password from a worker thread: `ask_password_in_dialog` posts `show_dialog` to
 * the main thread and blocks on a shared Exchange until it is finished. `on_response` records the
 * entry's text on OK and nothing otherwise, then destroys the dialog; the signal's destroy notify
 * records nothing and frees the handler data. Since Exchange keeps only its first answer, a dialog
 * closed any way still releases the worker. The worker and the handler data share Exchange so it
 * outlives whichever side finishes last.
 */
#include "password_dialog.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "app_context.h"
#include "languages.h"
#include "webshell/shell.h"

namespace app {
namespace {

struct Texts {
  const char* title;
  const char* prompt;  // followed by the token's name
  const char* cancel;
  const char* ok;
};

const Texts& texts() {
  static const Texts spanish{"Contraseña necesaria", "Escriba la contraseña de", "_Cancelar", "_Aceptar"};
  static const Texts english{"Password required", "Enter the password for", "_Cancel", "_OK"};
  // Computed anew on each dialog; front() is valid because preferred_languages falls back to "en"
  // and is never empty.
  const auto languages = preferred_languages();
  const std::string& first = languages.front();
  // The compare is case-sensitive on the part before the first "-": "es-ES" and "es" give Spanish.
  return first.substr(0, first.find('-')) == "es" ? spanish : english;
}

// One question handed from the worker to the main thread and its answer back.
struct Exchange {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  std::optional<std::string> password;

  void finish(std::optional<std::string> answer) {
    std::lock_guard lock(mutex);
    // The destroy notify calls this after on_response has answered; returning here keeps that
    // answer from being overwritten with nothing.
    if (done) return;
    password = std::move(answer);
    done = true;
    answered.notify_one();
  }
};

struct DialogData {
  std::shared_ptr<Exchange> exchange;
  GtkEntry* entry;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* d = static_cast<DialogData*>(data);
  std::optional<std::string> answer;
  // Cancel, Escape and closing the window all give a response other than OK, so they answer
  // nothing.
  if (response == GTK_RESPONSE_OK) answer = gtk_entry_get_text(d->entry);
  // Overwrite the entry's buffer before it is freed.
  GtkEntryBuffer* buffer = gtk_entry_get_buffer(d->entry);
  // The text is already copied into `answer`, so clearing the buffer loses nothing the worker
  // needs.
  gtk_entry_buffer_delete_text(buffer, 0, -1);
  // Finished before the dialog is destroyed, because destroying it can run the destroy notify that
  // deletes `d`.
  d->exchange->finish(std::move(answer));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_dialog(const certstore::PasswordRequest& request, GtkWindow* parent, std::shared_ptr<Exchange> exchange) {
  const Texts& t = texts();
  GtkWidget* dialog = gtk_dialog_new_with_buttons(t.title, parent, GTK_DIALOG_MODAL, t.cancel, GTK_RESPONSE_CANCEL,
                                                  t.ok, GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_box_set_spacing(GTK_BOX(box), 8);
  // For example, token "Builtin" and database "/home/u/.pki" give the prompt, the name in curly
  // quotes, and the database on a second line.
  std::string question = std::string(t.prompt) + " \u201c" + request.token_name + "\u201d";
  if (!request.database.empty()) question += "\n" + request.database;
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new(question.c_str()), FALSE, FALSE, 0);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  // Owned by the signal connection from here on; only the destroy notify below deletes it.
  auto* data = new DialogData{std::move(exchange), GTK_ENTRY(entry)};
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_response), data,
      [](gpointer p, GClosure*) {
        auto* d = static_cast<DialogData*>(p);
        // A dialog destroyed without an answer counts as cancelled.
        d->exchange->finish(std::nullopt);
        delete d;
      },
      GConnectFlags(0));
  gtk_widget_show_all(dialog);
}

}  // namespace

std::optional<std::string> ask_password_in_dialog(const certstore::PasswordRequest& request, webshell::Shell* shell) {
  // On the main thread waiting would block the loop that must show the dialog, so the request is
  // answered at once with no password.
  if (g_main_context_is_owner(g_main_context_default())) return std::nullopt;
  auto exchange = std::make_shared<Exchange>();
  // The Exchange is captured by shared_ptr, so it stays valid for the dialog even after this
  // function returns.
  webshell::Shell::run_on_main([request, shell, exchange] {
    // Windows are looked up here, on the main thread that owns them.
    webshell::Window* main = shell ? shell->window(kMainWindowLabel) : nullptr;
    show_dialog(request, main ? main->gtk_window() : nullptr, exchange);
  });
  std::unique_lock lock(exchange->mutex);
  // The predicate covers an answer given before the wait starts and spurious wakeups.
  exchange->answered.wait(lock, [&] { return exchange->done; });
  return std::move(exchange->password);
}

}  // namespace app
