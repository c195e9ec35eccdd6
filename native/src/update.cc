/*
 * Fetches the update document over HTTP, takes its one `version` string with a streaming JSON
 * reader, and compares version texts as three unsigned 64-bit numbers. `latest` fetches with a
 * capped body, extracts the text through `version_of_document`, and returns it only once `numbers`
 * accepts it. `DocumentReader` needs just a nesting depth and two flags to refuse a non-object
 * document and a missing, repeated or non-string `version` while the parser streams.
 */
#include "update.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "network_settings.h"
#include "quoted.h"
#include "server_addresses.h"
#include "zarto/http.h"

namespace update {

namespace {

// Decimal ASCII digits only; an empty part, a sign, a space or a value above 2^64-1 gives false.
bool parse_part(std::string_view part, std::uint64_t& value) {
  if (part.empty()) return false;
  value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Overflow test without overflowing: with max 18446744073709551615, the prefix
    // 1844674407370955161 accepts a final 5, since (max-5)/10 equals it, but refuses a 6.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// Reads the document as events, so that a second `version` is seen rather than
// overwriting the first, as a parsed JSON object would.
class DocumentReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::string> version;
  std::string problem;

  // Every scalar goes through `value`: refused as the whole document or as the value of `version`,
  // ignored anywhere else.
  bool null() override { return value("null"); }
  bool boolean(bool) override { return value("a boolean"); }
  bool number_integer(number_integer_t) override { return value("a number"); }
  bool number_unsigned(number_unsigned_t) override { return value("a number"); }
  bool number_float(number_float_t, const string_t&) override { return value("a number"); }
  bool string(string_t& s) override {
    if (depth_ == 0) return top_level("a string");
    if (version_next()) {
      version = s;
      return true;
    }
    return true;
  }
  bool binary(binary_t&) override { return value("binary data"); }
  // A top-level object is the one accepted shape; depth rises after the check so that keys of
  // nested objects sit at depth 2 or more.
  bool start_object(std::size_t) override {
    if (version_next()) return wrong_type("an object");
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    // Reassigned on every key, so in {"a":{"version":1},"version":"1.0.0"} only the second key
    // counts and any other top-level key clears a pending one.
    awaiting_version_ = depth_ == 1 && k == "version";
    // A second top-level `version` stops the parse before its value is read, whatever that value
    // is.
    if (awaiting_version_ && seen_version_key_) return stop("duplicate field `version`");
    if (awaiting_version_) seen_version_key_ = true;
    return true;
  }
  bool end_object() override {
    --depth_;
    if (depth_ == 0 && !version) return stop("missing field `version`");
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return top_level("an array");
    if (version_next()) return wrong_type("an array");
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // nlohmann's text begins with "[json.exception.parse_error.101] "; the rest is the
    // description.
    std::string_view text = e.what();
    auto end_of_tag = text.find("] ");
    problem = std::string(end_of_tag == std::string_view::npos ? text : text.substr(end_of_tag + 2));
    return false;
  }

 private:
  int depth_ = 0;
  bool awaiting_version_ = false;
  bool seen_version_key_ = false;

  // True once for the value that follows the key `version` of the document.
  bool version_next() {
    bool next = awaiting_version_;
    awaiting_version_ = false;
    return next;
  }
  bool value(const char* kind) {
    if (depth_ == 0) return top_level(kind);
    if (version_next()) return wrong_type(kind);
    return true;
  }
  bool wrong_type(const std::string& kind) { return stop("`version` is " + kind + ", not a string"); }
  bool top_level(const std::string& kind) { return stop("the document is " + kind + ", not an object"); }
  // Returning false ends sax_parse with false, so `problem` keeps the first fault found.
  bool stop(std::string text) {
    problem = std::move(text);
    return false;
  }
};

}  // namespace

std::string default_url() { return app::settings::website_origin() + app::settings::kUpdatePath; }

zarto::Result<Numbers> numbers(std::string_view text) {
  Numbers parts{};
  std::size_t count = 0;
  std::string_view rest = text;
  bool valid = true;
  while (valid) {
    auto dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    // Checking the count before indexing turns a fourth part into an error instead of a write past
    // the array: "0.3.3" ends with count 3, "1.2" with 2, and "1..2" fails on its empty part.
    if (count == parts.size() || !parse_part(part, parts[count])) valid = false;
    ++count;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (!valid || count != parts.size()) return zarto::fail(app::quoted(text) + " is not a version like 0.3.3");
  return parts;
}

zarto::Result<std::string> version_of_document(std::string_view document) {
  DocumentReader reader;
  // Strict parsing: anything but whitespace after the object is a parse error.
  const bool complete = nlohmann::json::sax_parse(document, &reader, nlohmann::json::input_format_t::json, true);
  if (!complete || !reader.version) {
    return zarto::fail(reader.problem.empty() ? std::string("the document could not be read") : reader.problem);
  }
  return *reader.version;
}

zarto::Result<std::string> latest(const Options& options) {
  const std::string url = options.url.empty() ? default_url() : options.url;
  http::Request get;
  get.url = url;
  get.time_limit = options.time_limit;
  get.body_limit = kMaxDocument;
  http::Outcome outcome = http::exchange(get);
  if (auto* failure = std::get_if<http::Failure>(&outcome)) {
    if (failure->stage == http::Stage::reading)
      return zarto::fail("reading " + url + " failed: " + failure->description);
    return zarto::fail("asking " + url + " for the latest version failed: " + failure->description);
  }
  auto version = version_of_document(std::get<http::Reply>(outcome).body);
  if (!version) return zarto::fail(url + " is not the expected JSON: " + version.error());
  if (auto parts = numbers(*version); !parts) return std::move(parts).take_error();
  return version;
}

zarto::Result<std::optional<std::string>> newer(const std::string& published, std::string_view running) {
  auto p = numbers(published);
  if (!p) return std::move(p).take_error();
  auto r = numbers(running);
  if (!r) return std::move(r).take_error();
  // std::array compares element by element, so "0.10.0" is newer than "0.9.9", while "0.3.03"
  // equals "0.3.3" and is not newer.
  if (*p > *r) return std::optional<std::string>(published);
  return std::optional<std::string>();
}

}  // namespace update
