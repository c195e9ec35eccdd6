// The built-in commands the shell serves itself, each only where the grant allows it.
#include "shell_impl.h"

namespace webshell {

// The automation pinch is tested before the grant check, so under automation it needs no grant.
// Every other name must pass the grant, the window's label pattern and the view's content, and
// then match one of the three commands below.
void Shell::Impl::builtin(WindowImpl& window, Call& call, const Responder& responder) {
#ifdef WEBSHELL_AUTOMATION
  // Test builds under automation: a touchpad pinch put through GTK's event handling, since
  // the test display has no touchpad. {x, y} in the view's coordinates, then the scales.
  if (options.automation && call.name == "shell:automation|pinch") {
    auto x = call.json_arg("x");
    auto y = call.json_arg("y");
    auto scales = call.json_arg("scales");
    if (!x || !y || !scales || !x->is_number() || !y->is_number() || !scales->is_array())
      return responder.error("command " + call.name + ": arguments x, y and scales are needed");
    std::vector<double> values;
    for (const auto& scale : *scales) {
      if (!scale.is_number()) return responder.error("command " + call.name + ": every scale must be a number");
      values.push_back(scale.get<double>());
    }
    detail::PinchForwarder::synthesise(window.view_, x->get<double>(), y->get<double>(), values);
    return responder.json(nullptr);
  }
#endif
  const Grant& grant = context.grant;
  bool granted = false;
  // An exact, case-sensitive match with any entry of the grant; order and duplicates in the list
  // do not matter.
  for (const auto& c : grant.commands) granted = granted || c == call.name;
  if (!granted || !g_pattern_match_simple(grant.window_pattern.c_str(), window.label_.c_str()) ||
      !is_own_content(window.view_)) {
    // A name the grant admits but that no branch below serves ends with this same sentence.
    responder.error(call.name + " is not allowed in window " + window.label_);
    return;
  }
  if (call.name == kListenCommand) {
    auto event = call.string_arg("event");
    if (!event) return responder.error(event.error());
    if (!is_valid_event_name(*event))
      return responder.error("the event name " + *event + " may hold only letters, digits and the characters - / : _");
    // Ids come from one counter shared by all windows, rising by one per listen; the page needs
    // the returned id to unlisten.
    std::uint64_t id = next_listener_id++;
    window.listeners.emplace(id, *event);
    return responder.json(id);
  }
  if (call.name == kUnlistenCommand) {
    auto id = call.json_arg("id");
    if (!id) return responder.error(id.error());
    // Only an unsigned integer is accepted, so 1.0 and -1 are refused. An id this window does not
    // hold is erased without error, so unlistening twice also succeeds.
    if (!id->is_number_unsigned())
      return responder.error("command " + call.name + ": argument id must be a listener id");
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
