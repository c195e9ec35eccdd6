// One command call of the page as the bridge delivers it, and the argument reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zarto/result.h"

namespace webshell {

using Bytes = std::vector<std::uint8_t>;

// Request headers; names are compared without regard to case.
class Headers {
 public:
  void add(std::string name, std::string value);
  std::optional<std::string> get(std::string_view name) const;
  void remove(std::string_view name);  // every header of that name
  const std::vector<std::pair<std::string, std::string>>& all() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// A JSON value, or raw bytes when the page passed a byte container.
using Body = std::variant<nlohmann::json, Bytes>;

// Content type of a raw body and of a raw reply.
inline constexpr std::string_view kRawMediaType = "application/octet-stream";
inline constexpr std::string_view kJsonMediaType = "application/json";

// The deepest nesting of arrays and objects a JSON body may have.
inline constexpr int kMaxJsonDepth = 64;

// The largest JSON body of a call; raw bodies have the bridge's own, far larger bound.
inline constexpr std::size_t kMaxJsonBody = 1 << 20;

// Whether a body of this content type is raw bytes; any other body is read as JSON.
bool is_raw_media_type(std::string_view content_type);
// The refusal of a JSON body longer than kMaxJsonBody.
std::string json_body_too_long();

// Reads a request body by its content type: raw bytes, or JSON text (an empty JSON body
// is an empty object, as a call without arguments). JSON text longer than kMaxJsonBody, or
// nested deeper than kMaxJsonDepth, is refused before any of it is parsed; time and memory
// grow in step with the text's length.
zarto::Result<Body> decode_body(std::string_view content_type, Bytes bytes);

struct Call {
  std::string name;
  Body body;
  Headers headers;
  std::string window_label;  // the label of the window whose page made the call

  bool is_raw() const { return std::holds_alternative<Bytes>(body); }
  // The raw body; an empty byte string when the body is JSON.
  const Bytes& raw() const;
  Bytes take_raw();

  // The argument reader: named keys of a JSON object body. Its errors are the shell's own
  // sentences, and a command that gets one does not run. json_arg refers into the body,
  // which must outlive the reference.
  zarto::Result<std::string> string_arg(std::string_view key) const;
  zarto::Result<Bytes> bytes_arg(std::string_view key) const;
  zarto::Result<const nlohmann::json&> json_arg(std::string_view key) const;
};

}  // namespace webshell
