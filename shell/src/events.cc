// Events to the page: delivered to the listeners a page registered through the built-in
// listen command.
#include <cstdio>

#include "shell_impl.h"
#include "webshell/glib_ptr.h"

namespace webshell {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!g_ascii_isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

namespace {

// A page that throws while taking an event loses only that event; it is noted for whoever
// reads the program's standard error.
void on_event_delivered(GObject* view, GAsyncResult* result, gpointer data) {
  GCharPtr event(static_cast<char*>(data));
  GError* raw = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &raw))
    g_object_unref(value);
  if (raw) {
    std::fprintf(stderr, "the page failed to take the event %s: %s\n", event.get(), raw->message);
    g_error_free(raw);
  }
}

}  // namespace

bool Shell::Impl::send_event(WindowImpl& window, std::string_view event, const nlohmann::json& payload) {
  bool listened = false;
  for (const auto& [id, name] : window.listeners) listened = listened || name == event;
  if (!listened) return false;
  std::string json = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(std::string(event).c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(json.c_str()));
  // The payload is an argument of the call, never part of the script's text.
  webkit_web_view_call_async_javascript_function(window.view_, "window.__ZARTO_SHELL__.dispatch(event, payload);", -1,
                                                 g_variant_builder_end(&args), nullptr, app_prefix().c_str(), nullptr,
                                                 on_event_delivered, g_strdup(std::string(event).c_str()));
  return true;
}

zarto::Result<std::size_t> Shell::emit(std::string_view event, const nlohmann::json& payload) {
  if (impl_->windows.empty()) return zarto::fail("there is no window to send the event " + std::string(event) + " to");
  std::size_t listening = 0;
  for (auto& w : impl_->windows) listening += impl_->send_event(*w, event, payload) ? 1 : 0;
  return listening;
}

}  // namespace webshell
