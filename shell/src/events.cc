// Events to the page: delivered to the listeners a page registered through the built-in
// listen command.
#include "shell_impl.h"

namespace webshell {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!g_ascii_isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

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

void Shell::emit(std::string_view event, const nlohmann::json& payload) {
  for (auto& w : impl_->windows) impl_->send_event(*w, event, payload);
}

}  // namespace webshell
