// The window shell: one GTK window per configuration entry, each with a web view that
// shows the program's embedded page, the command bridge between page and program, events
// to the page, the built-in commands the page is granted, and notices of dragged files.
// Everything here runs on the main thread unless a comment says otherwise.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/call.h"
#include "webshell/file_table.h"
#include "webshell/menu.h"
#include "webshell/responder.h"
#include "zarto/result.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace webshell {

// The page's origin and the bridge's. The bridge's origin belongs in the page's
// connect-src; the page itself is served from the app origin.
inline constexpr std::string_view kAppScheme = "zarto";
inline constexpr std::string_view kAppOrigin = "zarto://localhost";
inline constexpr std::string_view kBridgeScheme = "ipc";
inline constexpr std::string_view kBridgeOrigin = "ipc://localhost";

// Built-in commands the shell serves itself; a page may call one only when the grant names
// it. Every other name starting with "shell:" is refused.
inline constexpr std::string_view kListenCommand = "shell:event|listen";
inline constexpr std::string_view kUnlistenCommand = "shell:event|unlisten";
inline constexpr std::string_view kSetTitleCommand = "shell:window|set_title";

// Events the shell itself sends while files are dragged over a web view.
inline constexpr std::string_view kDragEnterEvent = "shell:drag-enter";  // {paths, position}
inline constexpr std::string_view kDragOverEvent = "shell:drag-over";    // {position}
inline constexpr std::string_view kDragDropEvent = "shell:drag-drop";    // {paths, position}
inline constexpr std::string_view kDragLeaveEvent = "shell:drag-leave";  // null

struct WindowEntry {
  std::string label;
  std::string title;
  std::string url;  // a path among the embedded files, relative to the page folder
  double width = 800;
  double height = 600;
  double min_width = 0;
  double min_height = 0;
  bool create = true;   // whether the shell builds the window by itself at start
  bool visible = true;  // whether it is shown when built
};

struct Icon {
  int width = 0;
  int height = 0;
  const std::uint8_t* rgba = nullptr;  // width * height * 4 bytes, row by row
};

// Which built-in commands the page may call: each only from a window whose label matches
// the pattern (GLib glob) and only while it shows the program's own content.
struct Grant {
  std::vector<std::string> commands;
  std::string window_pattern;
};

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string content_security_policy;
  std::vector<WindowEntry> windows;
  FileTable files;
  Icon icon;
  Icon logo;  // the About window's picture; none: the icon
  Grant grant;
};

struct Options {
  // Lets WebKitWebDriver drive the window; honoured only in builds with automation.
  bool automation = false;
  bool developer_tools = false;
  // For navigator.languages; never empty ("en" stands in for an empty list).
  std::vector<std::string> preferred_languages;
  // Calls whose raw body comes in parts: the bytes that the incomplete calls of one page
  // may hold together (also the bound of any one body), and the silence after which an
  // incomplete call is dropped.
  std::size_t part_budget = std::size_t{1} << 30;
  std::chrono::milliseconds part_silence{60'000};
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual GtkWindow* gtk_window() const = 0;
  virtual WebKitWebView* web_view() const = 0;
  virtual void show() = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void set_inner_size(double width, double height) = 0;
  virtual void set_position(double x, double y) = 0;
};

// What happened to a window that the program may act on.
struct WindowEvent {
  enum class Kind {
    dropped,  // files were dropped on the window: `paths`, local paths in the order given
  };
  Kind kind = Kind::dropped;
  std::vector<std::string> paths;
};

class Shell {
 public:
  // Decides one call of the page. Returns false when the name is not the program's, after
  // which the shell refuses the call with its not-found error. Answers through the
  // responder at once or later, from any thread.
  using CommandHandler = std::function<bool(Call&, const Responder&)>;
  // Runs on the main thread for each event of each window; an error is fatal: run() ends
  // with status 1 and the message "handling a drop on the window: {error}".
  using WindowEventHook = std::function<zarto::Status(Shell&, Window&, const WindowEvent&)>;
  // Runs once when the event loop is ready; an error is fatal: run() ends with status 1.
  using SetupHook = std::function<zarto::Status(Shell&)>;
  // Describes the menu bar every window gets; called once by run() before the loop
  // starts. An error (or a bar check_menu_bar refuses) ends run() with status 1.
  using MenuBuilder = std::function<zarto::Result<MenuBar>(Shell&)>;
  // One of the program's own menu items was chosen in `window` (main thread).
  using MenuClickHandler = std::function<void(Shell&, Window& window, std::string_view id)>;

  Shell(Context context, Options options);
  // With every handler and hook registered at once.
  Shell(Context context, Options options, struct Hooks hooks);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  const Context& context() const;
  void set_command_handler(CommandHandler handler);
  void set_window_event_hook(WindowEventHook hook);
  void set_startup_hook(SetupHook hook);
  void set_menu_builder(MenuBuilder builder);
  void set_menu_click_handler(MenuClickHandler handler);

  // Builds a window with its web view loading entry.url; shown only when entry.visible.
  zarto::Result<Window*> create_window(const WindowEntry& entry);
  Window* window(std::string_view label) const;

  // Sends an event to every page listening for it; the payload reaches the listeners as
  // data (never as script text). Answers how many windows listen for it (0 when the page
  // has not asked for it yet); an error when there is no window at all.
  zarto::Result<std::size_t> emit(std::string_view event, const nlohmann::json& payload);

  // Runs `task` on the shell's thread pool. Safe from any thread.
  void spawn(std::function<void()> task);
  // Runs `fn` on the main thread (at once when called there). Safe from any thread.
  static void run_on_main(std::function<void()> fn);

  // Builds the menu, starts the event loop, runs the start-up hook once it is ready and
  // returns when the last window has closed or quit() was called: 0, or 1 after a failed
  // menu, start-up hook or window-event hook (whose message goes to standard error). The
  // shell never ends the process itself.
  int run();
  // The same with `setup` as the start-up hook.
  int run(SetupHook setup);
  // Ends the event loop.
  void quit();

  struct Impl;  // defined in the shell's private sources

 private:
  std::unique_ptr<Impl> impl_;
};

// What the program registers with the shell before it runs.
struct Hooks {
  Shell::CommandHandler command_handler;
  Shell::WindowEventHook window_event_hook;
  Shell::SetupHook startup_hook;
  Shell::MenuBuilder menu_builder;
  Shell::MenuClickHandler menu_click_handler;
};

// Valid event names: letters, digits, '-', '/', ':' and '_', not empty.
bool is_valid_event_name(std::string_view name);

}  // namespace webshell
