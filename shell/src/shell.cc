// Start-up of the shell: the web context with its schemes, the worker pool, the event loop
// and its end.
#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <memory>

#include "extension_folder.h"
#include "no_records.h"
#include "painting_mode.h"
#include "sandbox.h"
#include "shell_impl.h"
#include "webshell/glib_ptr.h"

namespace webshell {

namespace {

void pool_run(gpointer data, gpointer) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
  (*task)();
}

#ifdef WEBSHELL_AUTOMATION
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->context.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                     auto* impl = static_cast<Shell::Impl*>(data);
                     return impl->windows.empty() ? nullptr : impl->windows.front()->view_;
                   }),
                   impl);
}
#endif

}  // namespace

Shell::Shell(Context context, Options options) : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  impl.self = this;
  impl.context = std::move(context);
  impl.options = std::move(options);
  if (impl.options.preferred_languages.empty()) impl.options.preferred_languages.push_back("en");
  impl.parts = detail::PartAssembly(
      detail::PartAssembly::Limits{.budget = impl.options.part_budget, .silence = impl.options.part_silence});

  impl.cpu_painting = detail::choose_painting_mode();
  // The probe spawns bwrap, which takes a while; it runs while GTK starts. It is made after
  // the painting mode is chosen (it takes the environment as it is then) and answers before
  // the web context starts its processes: a process started while the probe waits for bwrap's
  // output was seen keeping a copy of that pipe open, and the start-up then waited for ever.
  detail::SandboxProbe sandbox_probe;
  // Untitled windows show the product's name, not the program's.
  g_set_application_name(impl.context.product_name.c_str());
  gtk_init(nullptr, nullptr);
  detail::keep_no_desktop_records();
  // Both halves of the windows' class (X11) are the program's name, as its application id
  // (Wayland) is: the name the desktop entry's StartupWMClass gives, so that the dock finds
  // the entry's name and icon for the window. GTK would capitalise the class's first letter.
  if (const char* name = g_get_prgname()) gdk_set_program_class(name);
  const auto sandbox = sandbox_probe.take();
  // Ephemeral: the program keeps no data of its own between runs, the web view's included.
  impl.web_context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(impl.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::vector<const char*> languages;
  for (const auto& l : impl.options.preferred_languages) languages.push_back(l.c_str());
  languages.push_back(nullptr);
  webkit_web_context_set_preferred_languages(impl.web_context, languages.data());

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.web_context);
  for (std::string_view scheme : {kAppScheme, kBridgeScheme}) {
    std::string s(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  }
  webkit_web_context_register_uri_scheme(
      impl.web_context, std::string(kAppScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->serve_app(request); }, &impl,
      nullptr);
  webkit_web_context_register_uri_scheme(
      impl.web_context, std::string(kBridgeScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->serve_bridge(request); }, &impl,
      nullptr);
#ifdef WEBSHELL_AUTOMATION
  if (impl.options.automation) {
    webkit_web_context_set_automation_allowed(impl.web_context, TRUE);
    g_signal_connect(impl.web_context, "automation-started", G_CALLBACK(on_automation_started), &impl);
  }
#endif
  // The web process renders documents from anyone: it runs in WebKit's sandbox, which
  // shows it none of the user's files, wherever the system lets bwrap make its namespaces.
  if (sandbox)
    webkit_web_context_set_sandbox_enabled(impl.web_context, TRUE);
  else
    std::fprintf(stderr, "the web process runs without its sandbox: %s\n", sandbox.error().c_str());
  auto extension = detail::find_extension_module();
  if (!extension) std::fprintf(stderr, "%s\n", extension.error().c_str());
  if (extension) impl.reply_files = detail::ReplyFiles::create(sandbox.ok());
  if (impl.reply_files) {
    const std::string& directory = impl.reply_files->directory();
    // WebKit loads the module from a copy in the private directory, which nobody else can
    // change, whenever it starts a web process.
    const auto placed = detail::place_extension_module(*extension, directory);
    if (placed) {
      webkit_web_context_set_web_extensions_directory(impl.web_context, placed->c_str());
      // The extension learns the private directory from us only; nothing the page sends
      // names a path. The sandbox shows it that directory alone, read-only.
      webkit_web_context_set_web_extensions_initialization_user_data(impl.web_context,
                                                                     g_variant_new_string(directory.c_str()));
      if (sandbox) webkit_web_context_add_path_to_sandbox(impl.web_context, directory.c_str(), TRUE);
      impl.taken_replies = std::make_unique<detail::TakenReplies>(directory);
    } else {
      std::fprintf(stderr, "%s\n", placed.error().c_str());
      impl.reply_files->remove();
      impl.reply_files.reset();
    }
  }
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct Ending {
      Impl* impl;
      int signal;
    };
    impl.signal_sources.push_back(g_unix_signal_add_full(
        G_PRIORITY_HIGH, signal,
        [](gpointer data) -> gboolean {
          auto* ending = static_cast<Ending*>(data);
          // The usual status of a process ended by the signal; the reply directory goes
          // at once, before anything else can hold the end up.
          if (ending->impl->reply_files) ending->impl->reply_files->remove();
          ending->impl->exit_status = 128 + ending->signal;
          gtk_main_quit();
          return G_SOURCE_CONTINUE;
        },
        new Ending{&impl, signal}, [](gpointer data) { delete static_cast<Ending*>(data); }));
  }
  impl.pool = g_thread_pool_new(pool_run, nullptr, 8, FALSE, nullptr);
}

Shell::Shell(Context context, Options options, Hooks hooks) : Shell(std::move(context), std::move(options)) {
  set_command_handler(std::move(hooks.command_handler));
  set_window_event_hook(std::move(hooks.window_event_hook));
  set_startup_hook(std::move(hooks.startup_hook));
  set_menu_builder(std::move(hooks.menu_builder));
  set_menu_click_handler(std::move(hooks.menu_click_handler));
}

Shell::~Shell() {
  if (impl_->part_timer != 0) g_source_remove(impl_->part_timer);
  for (guint source : impl_->signal_sources) g_source_remove(source);
  impl_->taken_replies.reset();
  // Answers still being made on the pool may hold the reply files; the directory goes now.
  if (impl_->reply_files) impl_->reply_files->remove();
  impl_->windows.clear();
  if (impl_->web_context) g_object_unref(impl_->web_context);
  // Tasks still running are abandoned, as the process is ending.
  if (impl_->pool) g_thread_pool_free(impl_->pool, TRUE, FALSE);
}

const Context& Shell::context() const { return impl_->context; }
void Shell::set_command_handler(CommandHandler handler) { impl_->command_handler = std::move(handler); }
void Shell::set_window_event_hook(WindowEventHook hook) { impl_->window_event_hook = std::move(hook); }
void Shell::set_startup_hook(SetupHook hook) { impl_->startup_hook = std::move(hook); }
void Shell::set_menu_builder(MenuBuilder builder) { impl_->menu_builder = std::move(builder); }
void Shell::set_menu_click_handler(MenuClickHandler handler) { impl_->menu_click_handler = std::move(handler); }

void Shell::spawn(std::function<void()> task) {
  g_thread_pool_push(impl_->pool, new std::function<void()>(std::move(task)), nullptr);
}

void Shell::run_on_main(std::function<void()> fn) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

int Shell::run(SetupHook setup) {
  set_startup_hook(std::move(setup));
  return run();
}

int Shell::run() {
  Impl& impl = *impl_;
  if (impl.menu_builder) {
    auto menu = impl.menu_builder(*this);
    zarto::Status checked = menu ? check_menu_bar(*menu) : zarto::Status(zarto::Error{menu.error()});
    if (!checked) {
      std::fprintf(stderr, "the application failed to start: %s\n", checked.error().c_str());
      return 1;
    }
    impl.menu = std::move(*menu);
  }
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        if (!impl->startup_hook) return G_SOURCE_REMOVE;
        auto status = impl->startup_hook(*impl->self);
        if (!status) impl->stop("setting up the application failed: " + status.error(), 1);
        return G_SOURCE_REMOVE;
      },
      &impl, nullptr);
  gtk_main();
  return impl.exit_status;
}

void Shell::quit() { gtk_main_quit(); }

void Shell::Impl::stop(const std::string& message, int status) {
  std::fprintf(stderr, "%s\n", message.c_str());
  exit_status = status;
  gtk_main_quit();
}

}  // namespace webshell
