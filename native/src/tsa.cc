/*
 * Sends a time-stamp request as an HTTP POST and returns the raw reply body. request_error vets
 * the request before any network use, and check_head rejects a reply whose Content-Type is not the
 * time-stamp reply type. The failure stages of http::exchange are turned into sentences that name
 * the server.
 */
#include "tsa.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "quoted.h"
#include "server_addresses.h"
#include "zarto/http.h"

namespace tsa {

namespace {

constexpr std::uint8_t kSequenceTag = 0x30;  // universal, constructed, SEQUENCE

std::optional<std::string> request_error(const Bytes& request) {
  const std::string lead = "a time-stamp request is a DER SEQUENCE, but it starts with ";
  // An empty request and a wrong first byte are both reported in this form, with the byte as two
  // hexadecimal digits.
  if (request.empty()) return lead + "None";
  if (request[0] != kSequenceTag) {
    char first[16];
    std::snprintf(first, sizeof first, "Some(%02x)", request[0]);
    return lead + first;
  }
  // The size is checked after the tag, so an oversized request with a wrong first byte is reported
  // for its first byte.
  if (request.size() > kMaxRequest)
    return "a time-stamp request takes at most 256 bytes, got " + std::to_string(request.size());
  return std::nullopt;
}

// The Content-Type text shown in messages: "(none)", "(not text)" or the value.
std::string content_type_text(const std::optional<std::string>& value) {
  if (!value) return "(none)";
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return "(not text)";
  return *value;
}

bool is_reply_media_type(std::string_view text) {
  // Parameters after ';' and surrounding spaces or tabs are ignored, and letters are compared
  // without case, so "Application/TimeStamp-Reply; charset=x" matches. kReplyMediaType must stay
  // lower-case for this comparison to work.
  std::string_view media = text.substr(0, text.find(';'));
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  const std::string_view expected = kReplyMediaType;
  if (media.size() != expected.size()) return false;
  for (std::size_t i = 0; i < media.size(); ++i) {
    char c = media[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != expected[i]) return false;
  }
  return true;
}

}  // namespace

std::string default_url() { return app::settings::timestamp_url(); }

zarto::Result<Bytes> timestamp(const Bytes& request, const Options& options) {
  if (auto error = request_error(request)) return zarto::fail(*error);
  const std::string url = options.url.empty() ? default_url() : options.url;

  http::Request post;
  post.method = "POST";
  post.url = url;
  post.headers = {{"Content-Type", kQueryMediaType}};
  post.body.assign(request.begin(), request.end());
  post.time_limit = options.time_limit;
  post.body_limit = kMaxReply;
  // A redirect would carry the request to wherever the reply names, unseen.
  post.follow_redirects = false;
  post.check_head = [&url](const http::Head& head) -> std::optional<std::string> {
    // A text with bytes outside tab and 0x20-0x7E is "(not text)", which never matches.
    const std::string text = content_type_text(head.content_type);
    // Comparing with the raw value keeps a header shown as "(none)" or "(not text)" from passing.
    if (head.content_type && text == *head.content_type && is_reply_media_type(text)) return std::nullopt;
    return "the time-stamp server " + url + " replied with content type " + app::quoted(text) +
           ", not application/timestamp-reply";
  };

  http::Outcome outcome = http::exchange(post);
  if (auto* failure = std::get_if<http::Failure>(&outcome)) {
    switch (failure->stage) {
      case http::Stage::asking:
        return zarto::fail("asking the time-stamp server " + url + " failed: " + failure->description);
      // The description of this stage is returned without a server prefix.
      case http::Stage::refused: return zarto::fail(failure->description);
      case http::Stage::reading:
        return zarto::fail("reading the time-stamp server's reply from " + url + " failed: " + failure->description);
    }
  }
  // Without a Failure the outcome holds a Reply, and its body is copied byte for byte.
  const std::string& body = std::get<http::Reply>(outcome).body;
  return Bytes(body.begin(), body.end());
}

}  // namespace tsa
