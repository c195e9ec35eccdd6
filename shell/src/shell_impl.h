// The shell's private state, shared by the files that implement it: file serving
// (app_files.cc), the command bridge (bridge.cc), the built-in commands
// (builtin_commands.cc), events (events.cc), windows (windows.cc) and start-up (shell.cc).
// Nothing outside shell/src includes it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "drop_target.h"
#include "part_assembly.h"
#include "pinch_gesture.h"
#include "reply_files.h"
#include "webshell/shell.h"

namespace webshell {

// "zarto://localhost/": every address of the program's own content starts with it.
std::string app_prefix();
// Whether the view shows the program's own content (and not, say, a page it was led to).
bool is_own_content(WebKitWebView* view);

class WindowImpl final : public Window {
 public:
  WindowImpl(Shell::Impl& shell, const WindowEntry& entry, GtkWidget* window, WebKitWebView* view)
      : shell_(shell), label_(entry.label), window_(window), view_(view) {}

  const std::string& label() const override { return label_; }
  GtkWindow* gtk_window() const override { return GTK_WINDOW(window_); }
  WebKitWebView* web_view() const override { return view_; }
  void show() override { gtk_widget_show_all(window_); }
  void set_title(const std::string& title) override { gtk_window_set_title(GTK_WINDOW(window_), title.c_str()); }
  void set_inner_size(double width, double height) override {
    gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(width + 0.5), static_cast<int>(height + 0.5));
  }
  void set_position(double x, double y) override {
    gtk_window_move(GTK_WINDOW(window_), static_cast<int>(x + 0.5), static_cast<int>(y + 0.5));
  }

  Shell::Impl& shell_;
  std::string label_;
  GtkWidget* window_;
  WebKitWebView* view_;
  std::map<std::uint64_t, std::string> listeners;  // listener id -> event name
  std::unique_ptr<detail::DropTarget> drop_target;
  std::unique_ptr<detail::PinchForwarder> pinch;
};

struct Shell::Impl {
  Shell* self = nullptr;
  Context context;
  Options options;
  CommandHandler command_handler;
  WindowEventHook window_event_hook;
  SetupHook startup_hook;
  MenuBuilder menu_builder;
  MenuClickHandler menu_click_handler;
  MenuBar menu;                             // built once by run(), before any window
  WebKitWebContext* web_context = nullptr;  // owned; unref'd in the destructor
  bool cpu_painting = false;                // the web processes paint on the CPU
  std::vector<std::unique_ptr<WindowImpl>> windows;
  std::uint64_t next_listener_id = 1;
  GThreadPool* pool = nullptr;
  int exit_status = 0;
  detail::PartAssembly parts;  // calls whose raw body comes in parallel parts
  guint part_timer = 0;        // drops silent incomplete calls while there are any
  // Large raw replies go to the page through files; null when the extension is missing.
  std::shared_ptr<const detail::ReplyFiles> reply_files;
  std::unique_ptr<detail::TakenReplies> taken_replies;  // removes the files the extension read
  std::vector<guint> signal_sources;                    // SIGTERM, SIGINT, SIGHUP end the loop, as a closed window does

  WindowImpl* window_for_view(WebKitWebView* view) {
    for (auto& w : windows)
      if (w->view_ == view) return w.get();
    return nullptr;
  }

  // Ends the event loop after a fatal error: the message goes to standard error and run()
  // returns `status`. The library never ends the process itself.
  void stop(const std::string& message, int status);

  void serve_app(WebKitURISchemeRequest* request);
  void serve_bridge(WebKitURISchemeRequest* request);
  void take_part(WebKitURISchemeRequest& request, WebKitWebView* view, const std::string& name, Headers headers,
                 const detail::PartAssembly::Slot& slot, zarto::Result<Bytes> bytes);
  void watch_part_silence();
  // Decodes the body of a complete call (JSON on the pool, never on the main thread) and
  // hands the call to `run_call` on the main thread.
  void dispatch(WebKitWebView* view, WebKitURISchemeRequest* request, const std::string& name, Headers headers,
                zarto::Result<Bytes> bytes);
  void run_call(WebKitWebView* view, WebKitURISchemeRequest* request, const std::string& name, Headers headers,
                zarto::Result<Body> body);
  void builtin(WindowImpl& window, Call& call, const Responder& responder);
  // Whether the window's page listens for the event (it was sent only then).
  bool send_event(WindowImpl& window, std::string_view event, const nlohmann::json& payload);
  void menu_item_chosen(WindowImpl& window, const MenuItem& item);
};

// The window's GTK menu bar for `shell.menu`, its accelerators in `accelerators`.
GtkWidget* build_menu_bar(Shell::Impl& shell, WindowImpl& window, GtkAccelGroup* accelerators);

}  // namespace webshell
