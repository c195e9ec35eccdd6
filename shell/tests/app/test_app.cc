// The shell's test program: one window "main" showing the test page, and commands that
// only the tests use. Started by WebKitWebDriver with --automation.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "webshell/shell.h"

webshell::FileTable test_page();

namespace {

const std::int64_t started_at = g_get_monotonic_time();
std::int64_t first_script_at = 0;
std::vector<std::string> dropped;  // paths of the completed drops, in order
// Navigations of the views' main frames: every one the shell was asked about, and those it
// let through (its handler ends the signal's emission when it refuses one).
std::vector<std::string> navigations_asked;
std::vector<std::string> navigations_allowed;

const char* navigation_uri(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return nullptr;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

// Runs at every emission of decide-policy, before any handler.
gboolean record_asked(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  auto* decision = WEBKIT_POLICY_DECISION(g_value_get_object(&params[1]));
  if (const char* uri = navigation_uri(decision, static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&params[2]))))
    navigations_asked.emplace_back(uri);
  return TRUE;  // stays installed
}

// Connected after the shell's handler, so it runs only when that handler let the navigation
// through (WebKit's own handler, which ends every emission, comes last).
gboolean record_allowed(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (const char* uri = navigation_uri(decision, type)) navigations_allowed.emplace_back(uri);
  return FALSE;
}

void watch_navigations(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) {
    g_signal_connect(widget, "decide-policy", G_CALLBACK(record_allowed), nullptr);
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_foreach(
        GTK_CONTAINER(widget), [](GtkWidget* child, gpointer) { watch_navigations(child); }, nullptr);
  }
}

webshell::WindowEntry entry(const std::string& label) {
  return webshell::WindowEntry{.label = label, .title = "shell test", .url = "index.html", .width = 800, .height = 600};
}

// At least `n` bytes with byte i = i mod 251, made once and grown as asked, so that timing a
// reply measures the bridge, not the loop.
const webshell::Bytes& pattern(std::size_t n) {
  static webshell::Bytes bytes;
  for (std::size_t i = bytes.size(); i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(i % 251));
  return bytes;
}

bool handle(webshell::Shell& shell, webshell::Call& call, const webshell::Responder& responder) {
  using nlohmann::json;
  if (call.name == "first_script") {
    if (!first_script_at) first_script_at = g_get_monotonic_time();
    responder.json(nullptr);
  } else if (call.name == "startup") {
    responder.json({{"firstScriptMs", (first_script_at - started_at) / 1000.0}});
  } else if (call.name == "echo") {
    if (call.is_raw())
      responder.bytes(call.take_raw());
    else
      responder.json(std::get<json>(call.body));
  } else if (call.name == "sink") {  // takes a raw body, answers its length
    responder.json(call.raw().size());
  } else if (call.name == "digest") {  // a raw body's length and FNV-1a hash
    std::uint32_t hash = 2166136261u;
    for (std::uint8_t b : call.raw()) hash = (hash ^ b) * 16777619u;
    responder.json({{"length", call.raw().size()}, {"hash", hash}, {"raw", call.is_raw()}});
  } else if (call.name == "sized") {  // raw bytes of the asked size, byte i = i mod 251
    auto size = call.json_arg("size");
    if (!size) return responder.error(size.error()), true;
    const std::size_t n = size->get<std::size_t>();
    const auto& bytes = pattern(n);
    responder.bytes(webshell::Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)));
  } else if (call.name == "sized_file") {  // the same bytes, answered from an open file
    auto size = call.json_arg("size");
    if (!size) return responder.error(size.error()), true;
    const std::size_t n = size->get<std::size_t>();
    gchar* path = nullptr;
    const int fd = g_file_open_tmp("shell-test-XXXXXX", &path, nullptr);
    if (fd < 0) return responder.error("the test file cannot be made"), true;
    g_unlink(path);
    g_free(path);
    const bool written = ::write(fd, pattern(n).data(), n) == static_cast<ssize_t>(n);
    webshell::FileBody body(fd, n, "reading the test file failed: ");
    if (!written) return responder.error("the test file cannot be written"), true;
    responder.file(std::move(body));
  } else if (call.name == "headers") {
    json out = json::object();
    for (const auto& [name, value] : call.headers.all()) out[g_ascii_strdown(name.c_str(), -1)] = value;
    responder.json(out);
  } else if (call.name == "bytes") {
    auto bytes = call.bytes_arg("data");
    responder.result(std::move(bytes));
  } else if (call.name == "fail") {
    responder.error("it failed: \"quoted\"");
  } else if (call.name == "emit") {
    auto event = call.string_arg("event");
    auto payload = call.json_arg("payload");
    if (!event || !payload) return responder.error(event ? payload.error() : event.error()), true;
    auto sent = shell.emit(*event, *payload);
    if (sent)
      responder.json(*sent);
    else
      responder.error(sent.error());
  } else if (call.name == "delay") {  // answers from the pool after `ms`, in any order
    auto ms = call.json_arg("ms");
    if (!ms) return responder.error(ms.error()), true;
    shell.spawn([responder, ms = ms->get<int>()] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      responder.json(ms);
    });
  } else if (call.name == "dropped") {
    responder.json(dropped);
  } else if (call.name == "navigations") {
    responder.json(json{{"asked", navigations_asked}, {"allowed", navigations_allowed}});
  } else if (call.name == "window_title") {  // the native title of the calling window
    auto* window = shell.window(call.window_label);
    responder.json(window ? gtk_window_get_title(window->gtk_window()) : "");
  } else if (call.name == "open_window") {
    auto label = call.string_arg("label");
    if (!label) return responder.error(label.error()), true;
    auto window = shell.create_window(entry(*label));
    if (window)
      responder.json(nullptr);
    else
      responder.error(window.error());
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  webshell::Options options;
  // Beside the drag source's window at the screen's top left.
  bool beside_drag_source = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    if (std::strcmp(argv[i], "--beside-drag-source") == 0) beside_drag_source = true;
    // Smaller bounds for calls in parts, so that tests reach them quickly.
    if (std::strcmp(argv[i], "--part-budget") == 0 && i + 1 < argc) options.part_budget = std::stoul(argv[++i]);
    if (std::strcmp(argv[i], "--part-silence-ms") == 0 && i + 1 < argc)
      options.part_silence = std::chrono::milliseconds(std::stol(argv[++i]));
  }
  webshell::Context context;
  context.product_name = "shell test";
  context.version = "1.0.0";
  context.content_security_policy =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src ipc: " + std::string(webshell::kBridgeOrigin);
  context.files = test_page();
  context.grant =
      webshell::Grant{.commands = {std::string(webshell::kListenCommand), std::string(webshell::kUnlistenCommand),
                                   std::string(webshell::kSetTitleCommand)},
                      .window_pattern = "main"};
  webshell::Shell shell(std::move(context), options);
  shell.set_command_handler(
      [&shell](webshell::Call& call, const webshell::Responder& responder) { return handle(shell, call, responder); });
  shell.set_window_event_hook(
      [](webshell::Shell&, webshell::Window&, const webshell::WindowEvent& event) -> zarto::Status {
        dropped.insert(dropped.end(), event.paths.begin(), event.paths.end());
        return zarto::ok_status();
      });
  return shell.run([beside_drag_source](webshell::Shell& s) -> zarto::Status {
    g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));  // its signals exist once its class does
    g_signal_add_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, record_asked, nullptr,
                               nullptr);
    auto window = s.create_window(entry("main"));
    if (!window) return std::move(window).take_error();
    watch_navigations(GTK_WIDGET((*window)->gtk_window()));
    if (beside_drag_source) (*window)->set_position(200, 0);
    return zarto::ok_status();
  });
}
