/*
 * Turns the body of one command call into arguments. It looks up headers without regard to case,
 * matches media types, and decodes the body: a raw body stays as bytes, and anything else is
 * parsed as JSON within a size bound and a nesting bound. The Call accessors then read the decoded
 * body: json_arg first, with the typed readers built on it. Each failure is phrased as one
 * sentence that names the command and the argument.
 */
#include "webshell/call.h"

#include <strings.h>

#include <algorithm>
#include <cmath>

namespace webshell {

namespace {

// Names with their article, for error sentences; any kind not tested above reads as an object.
std::string json_type_name(const nlohmann::json& v) {
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a string";
  if (v.is_boolean()) return "a boolean";
  if (v.is_null()) return "null";
  if (v.is_array()) return "an array";
  return "an object";
}

std::string number_text(const nlohmann::json& v) { return v.dump(); }

// Compares only the part before any ';', with trailing spaces cut and case ignored: "Text/HTML ;
// charset=utf-8" matches "text/html", but a leading space does not.
bool media_type_is(std::string_view content_type, std::string_view want) {
  auto semi = content_type.find(';');
  std::string_view base = content_type.substr(0, semi);
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  return base.size() == want.size() && strncasecmp(base.data(), want.data(), want.size()) == 0;
}

}  // namespace

void Headers::add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// When a header appears more than once, the first entry with that name wins.
std::optional<std::string> Headers::get(std::string_view name) const {
  for (const auto& [n, v] : entries_)
    if (same_name(n, name)) return v;
  return std::nullopt;
}

void Headers::remove(std::string_view name) {
  std::erase_if(entries_, [name](const auto& entry) { return same_name(entry.first, name); });
}

namespace {

// Whether arrays and objects nest deeper than `limit` anywhere in `text`: one pass that
// counts brackets outside strings. Text that is not JSON may pass; the parser refuses it.
bool nested_deeper_than(const Bytes& text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  // Inside a string, a backslash hides the next byte, so \" does not end the string and brackets
  // in strings never count. With a limit of 2, "[[[" returns true at its third bracket, while
  // ["[[["] does not.
  for (std::uint8_t c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      // Unbalanced closers can drive the depth below zero; such text is left to the parser to
      // refuse.
      --depth;
    }
  }
  return false;
}

}  // namespace

bool is_raw_media_type(std::string_view content_type) { return media_type_is(content_type, kRawMediaType); }

std::string json_body_too_long() {
  return "the JSON arguments of a call may hold at most " + std::to_string(kMaxJsonBody) + " bytes";
}

zarto::Result<Body> decode_body(std::string_view content_type, Bytes bytes) {
  if (is_raw_media_type(content_type)) return Body{std::move(bytes)};
  // An empty JSON body means no arguments: it becomes an empty object, so json_arg reports a
  // missing argument rather than a wrong type.
  if (bytes.empty()) return Body{nlohmann::json::object()};
  // A body joined from parts is bounded only by the part budget, so the JSON bound is held here as
  // well.
  if (bytes.size() > kMaxJsonBody) return zarto::fail(json_body_too_long());
  // The parser keeps no recursion, but every later walk over the value would (a copy, a
  // comparison, a dump): too deep a value is refused before any of it is built. A parse
  // callback would do the same at a cost that grows with the square of the body's length.
  if (nested_deeper_than(bytes, kMaxJsonDepth))
    return zarto::fail("the call's arguments are nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  // Exceptions are off: invalid text yields a discarded value instead of throwing.
  auto parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (parsed.is_discarded()) return zarto::fail("the call's arguments are not valid JSON");
  return Body{std::move(parsed)};
}

// A static empty vector lets a JSON body return a reference too.
const Bytes& Call::raw() const {
  static const Bytes empty;
  return is_raw() ? std::get<Bytes>(body) : empty;
}

Bytes Call::take_raw() { return is_raw() ? std::move(std::get<Bytes>(body)) : Bytes{}; }

zarto::Result<const nlohmann::json&> Call::json_arg(std::string_view key) const {
  if (is_raw())
    return zarto::fail("command " + name + " reads the argument " + std::string(key) +
                       " but was called with a raw body");
  const auto& json = std::get<nlohmann::json>(body);
  if (!json.is_object())
    return zarto::fail("command " + name + " expects its arguments as a JSON object, not " + json_type_name(json));
  auto it = json.find(key);
  if (it == json.end()) return zarto::fail("command " + name + " is missing the argument " + std::string(key));
  // The reference points into the call's body and lives only as long as that body.
  return *it;
}

zarto::Result<std::string> Call::string_arg(std::string_view key) const {
  auto value = json_arg(key);
  if (!value) return std::move(value).take_error();
  if (!value->is_string())
    return zarto::fail("command " + name + ": argument " + std::string(key) + " must be a string, not " +
                       json_type_name(*value));
  return value->get<std::string>();
}

zarto::Result<Bytes> Call::bytes_arg(std::string_view key) const {
  auto value = json_arg(key);
  if (!value) return std::move(value).take_error();
  if (!value->is_array())
    return zarto::fail("command " + name + ": argument " + std::string(key) + " must be an array of byte values, not " +
                       json_type_name(*value));
  Bytes out;
  out.reserve(value->size());
  std::size_t index = 0;
  for (const auto& element : *value) {
    auto at = [&] { return std::string(key) + "[" + std::to_string(index) + "]"; };
    if (!element.is_number())
      return zarto::fail("command " + name + ": argument " + at() + " must be a byte value, not " +
                         json_type_name(element));
    // Integers pass as they are, and floats only when whole: 7.0 gives 7, while 7.5, -1 and 256
    // are refused.
    double d = element.get<double>();
    if (element.is_number_float() && std::floor(d) != d)
      return zarto::fail("command " + name + ": argument " + at() + " is " + number_text(element) + ", not an integer");
    if (d < 0 || d > 255)
      return zarto::fail("command " + name + ": argument " + at() + " is " + number_text(element) +
                         ", not a byte value from 0 to 255");
    out.push_back(static_cast<std::uint8_t>(d));
    ++index;
  }
  return out;
}

}  // namespace webshell
