#include "webshell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <mutex>

#include "drop_target.h"
#include "part_assembly.h"
#include "reply_files.h"
#include "scheme_io.h"
#include "webshell/glib_ptr.h"
#include "webshell/policy.h"

namespace webshell {

namespace {

std::string app_prefix() { return std::string(kAppOrigin) + "/"; }

bool is_own_content(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri && g_str_has_prefix(uri, app_prefix().c_str());
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!g_ascii_isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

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
};

struct Shell::Impl {
  Shell* self = nullptr;
  Context context;
  Options options;
  CommandHandler command_handler;
  DropHandler drop_handler;
  WebKitWebContext* web_context = nullptr;  // owned; unref'd in the destructor
  std::vector<std::unique_ptr<WindowImpl>> windows;
  std::uint64_t next_listener_id = 1;
  GThreadPool* pool = nullptr;
  int exit_status = 0;
  detail::PartAssembly parts;  // calls whose raw body comes in parallel parts
  // Large raw replies go to the page through files; null when the extension is missing.
  std::shared_ptr<const detail::ReplyFiles> reply_files;

  WindowImpl* window_for_view(WebKitWebView* view) {
    for (auto& w : windows)
      if (w->view_ == view) return w.get();
    return nullptr;
  }

  void serve_app(WebKitURISchemeRequest* request);
  void serve_bridge(WebKitURISchemeRequest* request);
  void take_part(WebKitURISchemeRequest& request, WebKitWebView* view, const std::string& name, Headers headers,
                 zarto::Result<Bytes> bytes);
  void dispatch(WindowImpl& window, WebKitURISchemeRequest* request, const std::string& name, Headers headers,
                zarto::Result<Bytes> bytes);
  void builtin(WindowImpl& window, Call& call, const Responder& responder);
  void send_event(WindowImpl& window, std::string_view event, const nlohmann::json& payload);
};

// --- the page's own files ----------------------------------------------------------

void Shell::Impl::serve_app(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<Bytes> bytes;
  if (uri && g_str_has_prefix(uri, app_prefix().c_str()) && path) bytes = context.files.get(path);
  if (!bytes) {
    detail::finish_request(request, 404, "text/plain; charset=utf-8", {}, {});
    return;
  }
  std::string_view type = media_type_for(path);
  std::string nonce;
  if (type.starts_with("text/html")) {
    nonce = make_style_nonce();
    std::string page = prepare_page(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), nonce);
    bytes = Bytes(page.begin(), page.end());
  }
  detail::HeaderList headers{
      {"Content-Security-Policy", policy_with_additions(context.content_security_policy, injected_script_hashes(), nonce)},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-store"},
  };
  detail::finish_request(request, 200, std::string(type), headers, std::move(*bytes));
}

// --- the command bridge --------------------------------------------------------------

namespace {

struct PendingReply {
  WebKitURISchemeRequest* request;  // a reference of our own
  EncodedReply reply;
};

constexpr const char* kForeignPageError = "the command bridge serves only the program's own pages";

void finish_reply(WebKitURISchemeRequest* request, EncodedReply reply) {
  // Cross-scheme fetches need this header to read the reply. It is no access control: the
  // bridge checks the calling view before anything runs.
  detail::finish_request(request, reply.status, reply.content_type,
                         {{"Access-Control-Allow-Origin", std::string(kAppOrigin)}, {"Cache-Control", "no-store"}},
                         std::move(reply.body));
}

// A part that did not complete its call: the reply goes with the part that does.
void acknowledge_part(WebKitURISchemeRequest* request) {
  finish_reply(request, EncodedReply{200, std::string(detail::kPartReceivedMediaType), {}});
}

// A large raw reply is written to a file on the answering thread; the page gets its token.
// When the file cannot be made the reply takes the normal path.
EncodedReply through_file(const detail::ReplyFiles& files, EncodedReply reply) {
  if (reply.status != 200 || !reply.content_type.starts_with("application/octet-stream") ||
      reply.body.size() < detail::kReplyFileThreshold)
    return reply;
  auto token = files.put(reply.body);
  if (!token) {
    std::fprintf(stderr, "%s\n", token.error().c_str());
    return reply;
  }
  const std::string marker = nlohmann::json{{"token", *token}}.dump();
  return EncodedReply{200, std::string(detail::kReplyFileMediaType), Bytes(marker.begin(), marker.end())};
}

Responder responder_for(WebKitURISchemeRequest* request, std::shared_ptr<const detail::ReplyFiles> files) {
  g_object_ref(request);
  return Responder([request, files = std::move(files)](EncodedReply reply) {
    if (files) reply = through_file(*files, std::move(reply));
    auto* pending = new PendingReply{request, std::move(reply)};
    // Requests are finished on the main thread only; WebKit is not thread-safe.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<PendingReply*>(data);
          finish_reply(p->request, std::move(p->reply));
          return G_SOURCE_REMOVE;
        },
        pending,
        [](gpointer data) {
          auto* p = static_cast<PendingReply*>(data);
          g_object_unref(p->request);
          delete p;
        });
  });
}

}  // namespace

void Shell::Impl::serve_bridge(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  WindowImpl* window = window_for_view(view);
  // CORS does not stop a cross-origin page from reaching this handler: only our own
  // windows showing our own pages may call anything.
  if (!window || !is_own_content(view)) {
    finish_reply(request, encode_reply(zarto::Error{kForeignPageError}));
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || g_strcmp0(method, "POST") != 0) {
    finish_reply(request, encode_reply(zarto::Error{"the command bridge takes only POST requests"}));
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  GCharPtr name(path && path[0] == '/' ? g_uri_unescape_string(path + 1, nullptr) : nullptr);
  if (!name) {
    finish_reply(request, encode_reply(zarto::Error{"the command name cannot be read"}));
    return;
  }
  Headers headers = detail::request_headers(request);
  if (!headers.get(detail::kCallIdHeader) && !headers.get(detail::kPartHeader)) {
    dispatch(*window, request, name.get(), std::move(headers), detail::request_body(request));
    return;
  }
  // The parts of a call are read side by side on the pool: read one after another on the
  // main thread, they would come no faster than a single body.
  struct PartRead {
    Impl* impl;
    GObjectPtr<WebKitURISchemeRequest> request;
    GObjectPtr<GInputStream> body;
    WebKitWebView* view;
    std::string name;
    Headers headers;
    std::optional<zarto::Result<Bytes>> bytes;
  };
  auto read = std::make_shared<PartRead>(
      PartRead{this, ref_object(request), detail::request_body_stream(request), view, name.get(), std::move(headers),
               std::nullopt});
  // The last reference goes on the main thread: WebKit's objects are not released elsewhere.
  self->spawn([read]() mutable {
    read->bytes = detail::read_body(read->body.get());
    Shell::run_on_main([read = std::move(read)] {
      read->impl->take_part(*read->request, read->view, read->name, std::move(read->headers), std::move(*read->bytes));
    });
  });
}

void Shell::Impl::take_part(WebKitURISchemeRequest& request, WebKitWebView* view, const std::string& name,
                            Headers headers, zarto::Result<Bytes> bytes) {
  WindowImpl* window = window_for_view(view);
  if (!window || !is_own_content(view)) {
    finish_reply(&request, encode_reply(zarto::Error{kForeignPageError}));
    return;
  }
  if (!bytes) {
    finish_reply(&request, encode_reply(std::move(bytes).take_error()));
    return;
  }
  auto joined = parts.add(view, headers.get(detail::kCallIdHeader).value_or(""),
                          headers.get(detail::kPartHeader).value_or(""), std::move(*bytes));
  if (!joined) {
    finish_reply(&request, encode_reply(std::move(joined).take_error()));
    return;
  }
  if (!joined->has_value()) {
    acknowledge_part(&request);
    return;
  }
  headers.remove(detail::kCallIdHeader);
  headers.remove(detail::kPartHeader);
  dispatch(*window, &request, name, std::move(headers), std::move(**joined));
}

void Shell::Impl::dispatch(WindowImpl& window, WebKitURISchemeRequest* request, const std::string& name,
                           Headers headers, zarto::Result<Bytes> bytes) {
  if (!bytes) {
    finish_reply(request, encode_reply(std::move(bytes).take_error()));
    return;
  }
  auto body = decode_body(headers.get("Content-Type").value_or(""), std::move(*bytes));
  if (!body) {
    finish_reply(request, encode_reply(std::move(body).take_error()));
    return;
  }
  Call call{name, std::move(*body), std::move(headers), window.label_};
  Responder responder = responder_for(request, reply_files);
  if (call.name.starts_with("shell:")) {
    builtin(window, call, responder);
    return;
  }
  if (!command_handler || !command_handler(call, responder))
    responder.error("command " + call.name + " not found");
}

void Shell::Impl::builtin(WindowImpl& window, Call& call, const Responder& responder) {
  const Grant& grant = context.grant;
  bool granted = false;
  for (const auto& c : grant.commands) granted = granted || c == call.name;
  if (!granted || !g_pattern_match_simple(grant.window_pattern.c_str(), window.label_.c_str()) ||
      !is_own_content(window.view_)) {
    responder.error(call.name + " is not allowed in window " + window.label_);
    return;
  }
  if (call.name == kListenCommand) {
    auto event = call.string_arg("event");
    if (!event) return responder.error(event.error());
    if (!is_valid_event_name(*event))
      return responder.error("the event name " + *event +
                             " may hold only letters, digits and the characters - / : _");
    std::uint64_t id = next_listener_id++;
    window.listeners.emplace(id, *event);
    return responder.json(id);
  }
  if (call.name == kUnlistenCommand) {
    auto id = call.json_arg("id");
    if (!id) return responder.error(id.error());
    if (!id->is_number_unsigned()) return responder.error("command " + call.name + ": argument id must be a listener id");
    window.listeners.erase(id->get<std::uint64_t>());
    return responder.json(nullptr);
  }
  if (call.name == kSetTitleCommand) {
    auto title = call.string_arg("title");
    if (!title) return responder.error(title.error());
    window.set_title(*title);
    return responder.json(nullptr);
  }
  responder.error(call.name + " is not allowed in window " + window.label_);
}

// --- events ----------------------------------------------------------------------------

void Shell::Impl::send_event(WindowImpl& window, std::string_view event, const nlohmann::json& payload) {
  bool listened = false;
  for (const auto& [id, name] : window.listeners) listened = listened || name == event;
  if (!listened) return;
  std::string json = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(std::string(event).c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(json.c_str()));
  // The payload is an argument of the call, never part of the script's text.
  webkit_web_view_call_async_javascript_function(
      window.view_, "window.__ZARTO_SHELL__.dispatch(event, payload);", -1, g_variant_builder_end(&args), nullptr,
      app_prefix().c_str(), nullptr, nullptr, nullptr);
}

// --- windows -----------------------------------------------------------------------------

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // The view never leaves the program's own pages (a dropped file:// included).
  if (!uri || !g_str_has_prefix(uri, app_prefix().c_str())) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// WebKit's own pinch magnifies the whole view; the page handles zoom itself.
gboolean on_widget_event(GtkWidget*, GdkEvent* event, gpointer) {
  return event->type == GDK_TOUCHPAD_PINCH ? TRUE : FALSE;
}

}  // namespace

zarto::Result<Window*> Shell::create_window(const WindowEntry& entry) {
  Impl& impl = *impl_;
  if (window(entry.label)) return zarto::fail("a window labelled " + entry.label + " already exists");
  if (!impl.context.files.find("/" + entry.url))
    return zarto::fail("the page " + entry.url + " is not among the embedded files");

  GtkWidget* gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(gtk_window), entry.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(gtk_window), static_cast<int>(entry.width), static_cast<int>(entry.height));
  GdkGeometry geometry{};
  geometry.min_width = static_cast<int>(entry.min_width);
  geometry.min_height = static_cast<int>(entry.min_height);
  gtk_window_set_geometry_hints(GTK_WINDOW(gtk_window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  const Icon& icon = impl.context.icon;
  if (icon.rgba && icon.width > 0 && icon.height > 0) {
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                          icon.height, icon.width * 4, nullptr, nullptr));
    gtk_window_set_icon(GTK_WINDOW(gtk_window), pixbuf.get());
  }

  bool automation = false;
#ifdef WEBSHELL_AUTOMATION
  automation = impl.options.automation;
#endif
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context,
                                            "is-controlled-by-automation", automation, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, impl.options.developer_tools);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "event", G_CALLBACK(on_widget_event), nullptr);
  // A new page cannot finish the calls of the one before: their collected parts go.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(data)->parts.drop_view(v);
                   }),
                   &impl);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(gtk_window), box);

  auto owned = std::make_unique<WindowImpl>(impl, entry, gtk_window, view);
  WindowImpl* w = owned.get();
  w->drop_target = std::make_unique<detail::DropTarget>(
      box, GTK_WIDGET(view), [this, w](std::string_view event, const nlohmann::json& payload) {
        impl_->send_event(*w, event, payload);
      },
      [this, w](const std::vector<std::string>& paths) {
        if (!impl_->drop_handler) return;
        auto status = impl_->drop_handler(*w, paths);
        if (!status) {
          std::fprintf(stderr, "handling a drop on the window: %s\n", status.error().c_str());
          std::exit(1);
        }
      });
  impl.windows.push_back(std::move(owned));

  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer window) {
                     gtk_widget_destroy(GTK_WIDGET(window));
                   }),
                   gtk_window);
  g_signal_connect(gtk_window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     for (const auto& w : impl->windows)
                       if (w->window_ == widget) impl->parts.drop_view(w->view_);
                     std::erase_if(impl->windows, [&](const auto& w) { return w->window_ == widget; });
                     if (impl->windows.empty()) gtk_main_quit();
                   }),
                   &impl);

  std::string uri = app_prefix() + entry.url;
  webkit_web_view_load_uri(view, uri.c_str());
  gtk_widget_realize(gtk_window);
  if (entry.visible) w->show();
  return static_cast<Window*>(w);
}

Window* Shell::window(std::string_view label) const {
  for (auto& w : impl_->windows)
    if (w->label_ == label) return w.get();
  return nullptr;
}

void Shell::emit(std::string_view event, const nlohmann::json& payload) {
  for (auto& w : impl_->windows) impl_->send_event(*w, event, payload);
}

// --- the shell ------------------------------------------------------------------------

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
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                     auto* impl = static_cast<Shell::Impl*>(data);
                     return impl->windows.empty() ? nullptr : impl->windows.front()->view_;
                   }),
                   impl);
}
#endif

// Where the reply extension is: "webshell-extensions" beside the program, else the build's
// own folder for it (tests run from the build tree). Empty when neither holds it.
std::string extensions_directory() {
  std::vector<std::string> candidates;
  if (GCharPtr exe{g_file_read_link("/proc/self/exe", nullptr)}) {
    GCharPtr dir{g_path_get_dirname(exe.get())};
    candidates.emplace_back(std::string(dir.get()) + "/webshell-extensions");
  }
  candidates.emplace_back(WEBSHELL_EXTENSIONS_DIR);
  for (const auto& dir : candidates)
    if (g_file_test((dir + "/libwebshell_reply_taker.so").c_str(), G_FILE_TEST_IS_REGULAR)) return dir;
  return {};
}

}  // namespace

Shell::Shell(Context context, Options options) : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  impl.self = this;
  impl.context = std::move(context);
  impl.options = std::move(options);
  if (impl.options.preferred_languages.empty()) impl.options.preferred_languages.push_back("en");

  gtk_init(nullptr, nullptr);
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
  const std::string extensions = extensions_directory();
  if (!extensions.empty()) impl.reply_files = detail::ReplyFiles::create();
  if (impl.reply_files) {
    // The extension learns the private directory from us only; nothing the page sends
    // names a path.
    webkit_web_context_set_web_extensions_directory(impl.web_context, extensions.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        impl.web_context, g_variant_new_string(impl.reply_files->directory().c_str()));
  }
  impl.pool = g_thread_pool_new(pool_run, nullptr, 8, FALSE, nullptr);
}

Shell::~Shell() {
  impl_->windows.clear();
  if (impl_->web_context) g_object_unref(impl_->web_context);
  // Tasks still running are abandoned, as the process is ending.
  if (impl_->pool) g_thread_pool_free(impl_->pool, TRUE, FALSE);
}

const Context& Shell::context() const { return impl_->context; }
void Shell::set_command_handler(CommandHandler handler) { impl_->command_handler = std::move(handler); }
void Shell::set_drop_handler(DropHandler handler) { impl_->drop_handler = std::move(handler); }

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
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

int Shell::run(SetupHook setup) {
  struct Start {
    Shell* shell;
    SetupHook setup;
  };
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* start = static_cast<Start*>(data);
        auto status = start->setup(*start->shell);
        if (!status) {
          std::fprintf(stderr, "setting up the application failed: %s\n", status.error().c_str());
          start->shell->impl_->exit_status = 1;
          gtk_main_quit();
        }
        return G_SOURCE_REMOVE;
      },
      new Start{this, std::move(setup)}, [](gpointer data) { delete static_cast<Start*>(data); });
  gtk_main();
  return impl_->exit_status;
}

void Shell::quit() { gtk_main_quit(); }

}  // namespace webshell
