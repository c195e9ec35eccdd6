// The built-in commands the shell serves itself, each only where the grant allows it.
#include "shell_impl.h"

namespace webshell {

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

}  // namespace webshell
