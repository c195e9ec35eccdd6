/*
 * Tests for the call layer: how a call's body is decoded by content type and bounded in size and
 * nesting, how named arguments are read as strings, bytes or JSON, how headers are matched and
 * removed without regard to case, how replies are encoded, and the Responder's rule of answering
 * once. Most tests are tables of cases run in a loop, with each failure message carrying that
 * case's input. json_call builds a Call named "cmd" for the window "main" with no headers, so
 * every expected argument error names cmd.
 */
#include "webshell/call.h"

#include <gtest/gtest.h>

#include "webshell/responder.h"

namespace {

using nlohmann::json;
using webshell::Bytes;
using webshell::Call;

// A failed decode is recorded with its input as the message, and the test still goes on.
Call json_call(const char* args) {
  std::string text(args);
  auto body = webshell::decode_body("application/json", Bytes(text.begin(), text.end()));
  EXPECT_TRUE(body) << args;
  return Call{"cmd", std::move(*body), {}, "main"};
}

// Turns reply bytes into a string so that they can be compared with text.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// In each case a null value or error stands for an empty string, and both are always compared, so
// each case expects exactly one of the two. For example, {"c":[0,256]} must fail, and its error
// names the bad element by index as c[1].
TEST(ArgumentReader, ReadsOrRefusesNamedKeys) {
  struct Case {
    const char* args;
    const char* key;
    bool bytes;         // read as bytes, else as a string
    const char* value;  // expected value (bytes as a JSON array), or nullptr
    const char* error;  // expected error, or nullptr
  } cases[] = {
      {R"({"event":"launch","x":1})", "event", false, "launch", nullptr},
      {R"({})", "event", false, nullptr, "command cmd is missing the argument event"},
      {R"({"event":5})", "event", false, nullptr, "command cmd: argument event must be a string, not a number"},
      {R"({"event":null})", "event", false, nullptr, "command cmd: argument event must be a string, not null"},
      {R"([1,2])", "event", false, nullptr, "command cmd expects its arguments as a JSON object, not an array"},
      {R"({"c":[0,1,255]})", "c", true, "[0,1,255]", nullptr},
      {R"({"c":[]})", "c", true, "[]", nullptr},
      {R"({"c":[0,256]})", "c", true, nullptr, "command cmd: argument c[1] is 256, not a byte value from 0 to 255"},
      {R"({"c":[-1]})", "c", true, nullptr, "command cmd: argument c[0] is -1, not a byte value from 0 to 255"},
      {R"({"c":[1.5]})", "c", true, nullptr, "command cmd: argument c[0] is 1.5, not an integer"},
      {R"({"c":[1,"2"]})", "c", true, nullptr, "command cmd: argument c[1] must be a byte value, not a string"},
      {R"({"c":"abc"})", "c", true, nullptr, "command cmd: argument c must be an array of byte values, not a string"},
      {R"({"c":{"0":1}})", "c", true, nullptr,
       "command cmd: argument c must be an array of byte values, not an object"},
  };
  for (const auto& c : cases) {
    Call call = json_call(c.args);
    std::string got_value, got_error;
    if (c.bytes) {
      auto r = call.bytes_arg(c.key);
      if (r)
        got_value = json(*r).dump();
      else
        got_error = r.error();
    } else {
      auto r = call.string_arg(c.key);
      if (r)
        got_value = *r;
      else
        got_error = r.error();
    }
    EXPECT_EQ(got_value, c.value ? c.value : "") << c.args;
    EXPECT_EQ(got_error, c.error ? c.error : "") << c.args;
  }
}

// A raw body has no named keys. The refusal names both the command and the key, and it leaves the
// raw bytes in place.
TEST(ArgumentReader, NamedKeysCannotBeReadFromARawBody) {
  Call call{"sign_signed_attributes", Bytes{1, 2, 3}, {}, "main"};
  auto r = call.bytes_arg("certificate");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "command sign_signed_attributes reads the argument certificate but was called with a raw body");
  EXPECT_EQ(call.raw(), (Bytes{1, 2, 3}));
}

// An octet-stream body stays raw even when its bytes spell "{}". An empty JSON body becomes an
// empty object. A content type with a charset parameter is still read as JSON, so a lone "{" is
// refused.
TEST(CallBody, DecodedByContentType) {
  auto raw = webshell::decode_body("application/octet-stream", Bytes{0x7b, 0x7d});
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::get<Bytes>(*raw), (Bytes{0x7b, 0x7d}));
  auto empty = webshell::decode_body("application/json", {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::get<json>(*empty), json::object());
  auto bad = webshell::decode_body("application/json; charset=utf-8", Bytes{'{'});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "the call's arguments are not valid JSON");
}

// `depth` nested arrays (or objects under "k") around a number.
std::string nested(std::size_t depth, bool objects) {
  // Each object level takes six characters ({"k": plus }) and each array level two, plus the
  // digit. For example, depth 2 with objects gives {"k":{"k":1}}, 13 = 2*6+1 characters.
  std::string out;
  out.reserve(depth * 6 + 1);
  for (std::size_t i = 0; i < depth; ++i) out += objects ? "{\"k\":" : "[";
  out += "1";
  for (std::size_t i = 0; i < depth; ++i) out += objects ? "}" : "]";
  return out;
}

// 64 levels pass and 65 fail for both arrays and objects. Half a million levels must fail with the
// same nesting error.
TEST(CallBody, NestingDeeperThan64LevelsIsRefusedWhileParsing) {
  const std::string refused = "the call's arguments are nested deeper than 64 levels";
  struct Case {
    std::size_t depth;
    bool objects;
    bool accepted;
  } cases[] = {{64, false, true}, {64, true, true}, {65, false, false}, {65, true, false}, {500'000, false, false}};
  for (const auto& c : cases) {
    const std::string body = nested(c.depth, c.objects);
    auto decoded = webshell::decode_body("application/json", Bytes(body.begin(), body.end()));
    EXPECT_EQ(bool(decoded), c.accepted) << c.depth;
    if (!decoded) {
      EXPECT_EQ(decoded.error(), refused) << c.depth;
    }
  }
  // Deep nesting inside an argument is refused the same way, valid or not further on.
  const std::string inside = "{\"certificate\":" + nested(100'000, false).substr(0, 150'000);
  // 100000 brackets, then the 1, then only 49999 closers, so the text is invalid JSON. The nesting
  // error must still be the one reported, which means depth is refused before the rest is read.
  auto decoded = webshell::decode_body("application/json", Bytes(inside.begin(), inside.end()));
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), refused);
}

// The loop adds ",{}" only while three characters and the closing "]" still fit. That leaves the
// text 0 to 2 bytes short, and the padding spaces then bring it to exactly kMaxJsonBody (1048576
// per the error message).
TEST(CallBody, JsonBodiesTakeAtMostOneMebibyteAndRawBodiesMore) {
  // A mebibyte of empty objects in an array, the longest body that is read.
  std::string objects = "[{}";
  while (objects.size() + 4 <= webshell::kMaxJsonBody) objects += ",{}";
  objects += "]";
  objects.resize(webshell::kMaxJsonBody, ' ');
  struct Case {
    const char* content_type;
    std::string body;
    bool accepted;
  } cases[] = {
      {"application/json", objects, true},
      {"application/json", objects + " ", false},
      {"text/plain", std::string(webshell::kMaxJsonBody + 1, ' '), false},
      {"application/octet-stream", objects + objects, true},
  };
  // One byte over the limit fails, and a text/plain body gets the same limit and error. A raw
  // octet-stream body twice the limit passes.
  for (const auto& c : cases) {
    auto decoded = webshell::decode_body(c.content_type, Bytes(c.body.begin(), c.body.end()));
    EXPECT_EQ(bool(decoded), c.accepted) << c.content_type << " " << c.body.size();
    if (!decoded) {
      EXPECT_EQ(decoded.error(), "the JSON arguments of a call may hold at most 1048576 bytes");
    }
  }
  // Brackets inside strings are text, not nesting.
  const std::string quoted = "{\"k\":\"" + std::string(100, '[') + "\\\"" + std::string(100, '{') + "\"}";
  auto decoded = webshell::decode_body("application/json", Bytes(quoted.begin(), quoted.end()));
  ASSERT_TRUE(decoded) << decoded.error();
}

TEST(ArgumentReader, JsonArgumentsReferToTheBody) {
  Call call = json_call(R"({"a":{"b":[1,2]}})");
  auto a = call.json_arg("a");
  ASSERT_TRUE(a);
  // Equal addresses show that json_arg points into the body and does not hold a copy.
  EXPECT_EQ(&*a, &std::get<json>(call.body).at("a"));
}

TEST(CallHeaders, LookedUpWithoutRegardToCase) {
  webshell::Headers h;
  h.add("X-Signed-Suffix", "firmado");
  EXPECT_EQ(h.get("x-signed-suffix"), "firmado");
  EXPECT_EQ(h.get("X-SIGNED-SUFFIX"), "firmado");
  // Only whole names match: "x-signed" is a prefix of the stored name, not a match.
  EXPECT_FALSE(h.get("x-signed"));
}

TEST(CallHeaders, RemovedByNameWithoutRegardToCase) {
  webshell::Headers h;
  h.add("X-Shell-Part", "0/2");
  h.add("Content-Type", "application/octet-stream");
  h.add("x-shell-part", "1/2");
  // Both part headers go, whatever their case, and the other header stays.
  h.remove("x-SHELL-part");
  EXPECT_FALSE(h.get("x-shell-part"));
  ASSERT_EQ(h.all().size(), 1u);
  EXPECT_EQ(h.all()[0].first, "Content-Type");
}

// JSON replies answer 200, even when the value came from Bytes, which become a number array. An
// invalid 0xff byte in a string turns into U+FFFD (EF BF BD). Raw bytes, even empty ones, go as
// octet-stream, and an Error answers 400 with its message as an escaped JSON string.
TEST(ReplyEncoding, JsonRawAndError) {
  struct Case {
    webshell::Reply reply;
    int status;
    const char* type;
    std::string body;
  } cases[] = {
      {json(nullptr), 200, "application/json", "null"},
      {json("0.3.4"), 200, "application/json", "\"0.3.4\""},
      {json(Bytes{0, 255}), 200, "application/json", "[0,255]"},
      {json(std::string("a\xff")), 200, "application/json", "\"a\xef\xbf\xbd\""},
      {Bytes{}, 200, "application/octet-stream", ""},
      {Bytes{0, 1, 2}, 200, "application/octet-stream", std::string("\0\1\2", 3)},
      {zarto::Error{"the \"file\" is gone"}, 400, "application/json", "\"the \\\"file\\\" is gone\""},
  };
  for (auto& c : cases) {
    auto encoded = webshell::encode_reply(c.reply);
    EXPECT_EQ(encoded.status, c.status);
    EXPECT_EQ(encoded.content_type, c.type);
    EXPECT_EQ(text(encoded.body), c.body);
  }
}

TEST(Responder, AnswersExactlyOnceAndNeverLeavesACallHanging) {
  std::vector<std::string> answers;
  {
    webshell::Responder r([&](webshell::EncodedReply e) { answers.push_back(text(e.body)); });
    // The copy shares its answered state with r, so r's later error is dropped. The responder
    // destroyed without answering sends the default error, which makes two answers in all.
    auto copy = r;
    copy.json("first");
    r.error("second");
  }
  {
    webshell::Responder dropped([&](webshell::EncodedReply e) { answers.push_back(text(e.body)); });
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], "\"first\"");
  EXPECT_EQ(answers[1], "\"the command ended without a reply\"");
}

}  // namespace
