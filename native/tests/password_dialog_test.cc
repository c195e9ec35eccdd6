// The password dialog in a real window: asked from a worker thread, shown on the main
// thread, answered by the test as a user would (type and press OK, or cancel).
#include "password_dialog.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <future>
#include <thread>

namespace app {
namespace {

GtkWidget* find_dialog() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
  g_list_free(windows);
  return found;
}

GtkEntry* find_entry(GtkWidget* widget) {
  if (GTK_IS_ENTRY(widget)) return GTK_ENTRY(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkEntry* entry = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c && !entry; c = c->next) entry = find_entry(GTK_WIDGET(c->data));
  g_list_free(children);
  return entry;
}

// Runs the main loop, as the program does, until `done` says so or ten seconds pass;
// `step` is called on the main thread every 20 ms.
void run_main_loop(std::function<bool()> step) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  struct State {
    GMainLoop* loop;
    std::function<bool()> step;
    gint64 deadline;
  } state{loop, std::move(step), g_get_monotonic_time() + 10 * G_TIME_SPAN_SECOND};
  g_timeout_add(
      20,
      [](gpointer p) -> gboolean {
        auto* st = static_cast<State*>(p);
        if (st->step() || g_get_monotonic_time() > st->deadline) {
          g_main_loop_quit(st->loop);
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      &state);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

// Asks from a worker thread and answers on the main loop: `typed` and OK, or cancel when
// there is nothing to type.
std::optional<std::string> ask_and_answer(std::optional<std::string> typed) {
  auto answer = std::async(std::launch::async, [] {
    return ask_password_in_dialog({"NSS Certificate DB", "/home/u/.pki/nssdb"});
  });
  bool answered = false;
  run_main_loop([&] {
    if (!answered) {
      GtkWidget* dialog = find_dialog();
      if (!dialog) return false;
      GtkEntry* entry = find_entry(dialog);
      EXPECT_NE(entry, nullptr);
      EXPECT_FALSE(gtk_entry_get_visibility(entry)) << "the password is not shown";
      if (typed) gtk_entry_set_text(entry, typed->c_str());
      gtk_dialog_response(GTK_DIALOG(dialog), typed ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
      answered = true;
    }
    return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  });
  EXPECT_TRUE(answered) << "no dialog appeared";
  return answer.get();
}

TEST(PasswordDialog, HandsTheTypedPasswordToTheWaitingWorker) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  EXPECT_EQ(ask_and_answer("s3cret"), std::optional<std::string>("s3cret"));
  EXPECT_EQ(ask_and_answer(std::nullopt), std::nullopt);
  EXPECT_EQ(find_dialog(), nullptr) << "the dialog is gone after the answer";
}

TEST(PasswordDialog, AnswersCancelledWhenAskedOnTheMainThread) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  std::optional<std::optional<std::string>> answer;
  run_main_loop([&] {
    answer = ask_password_in_dialog({"token", ""});
    return true;
  });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, std::nullopt);
}

}  // namespace
}  // namespace app
