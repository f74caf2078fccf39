/*
 * Tests both ways a page reaches the host and how answers return. On the scheme path, a POST
 * carries the command in its URI, ids and key in headers and the payload in its body, and gets an
 * HTTP-style answer with CORS headers. On the posted-message path, JSON text is read and the
 * answer goes back as evaluated script. Answers that are too large are parked and fetched later
 * through a channel command. The tests also cover size ceilings, page channels, keyed argument
 * decoding and the ordered startup scripts injected into each page.
 */
#include <gtest/gtest.h>

#include "bridge/answers.hpp"
#include "bridge/arguments.hpp"
#include "bridge/page_scripts.hpp"
#include "bridge/transport.hpp"
#include "support/script_literal.hpp"

namespace kestrova {
namespace {

using nlohmann::json;

// The default URI percent-encodes ':' and '|', which parsing must decode back into
// "plugin:window|set_title".
SchemeRequest post(std::vector<std::pair<std::string, std::string>> headers, std::string body = "",
                   std::string uri = "ipc://localhost/plugin%3Awindow%7Cset_title") {
  SchemeRequest r{"POST", std::move(uri), {}, RawBytes(body.begin(), body.end())};
  for (auto& [n, v] : headers) r.headers.append(n, v);
  return r;
}

// A header set that parses; each failure case removes part of it or replaces it.
const std::vector<std::pair<std::string, std::string>> kGood = {
    {"Content-Type", "application/json"},
    {"Webhost-Invoke-Key", "KEY"},
    {"Origin", "webhost://localhost"},
    {"Webhost-Callback", "12"},
    {"Webhost-Error", "4294967295"}};

// Keeps the kGood headers not named, then appends add. A replaced header therefore moves to the
// end of the list.
std::vector<std::pair<std::string, std::string>> without(
    std::initializer_list<std::string> names,
    std::vector<std::pair<std::string, std::string>> add = {}) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : kGood)
    if (std::find(names.begin(), names.end(), h.first) == names.end()) out.push_back(h);
  out.insert(out.end(), add.begin(), add.end());
  return out;
}

TEST(SchemeRequestParse, ReadsAWellFormedCall) {
  auto call = parse_scheme_request(post(kGood, R"({"title":"x"})")).value();
  EXPECT_EQ(call.command, "plugin:window|set_title");
  EXPECT_EQ(call.callback, 12u);
  EXPECT_EQ(call.error, 4294967295u);
  EXPECT_EQ(call.invoke_key, "KEY");
  EXPECT_EQ(call.page_url.origin(), "webhost://localhost");
  EXPECT_EQ(std::get<json>(call.body), json({{"title", "x"}}));
  // Header lookup ignores case.
  EXPECT_EQ(call.headers.get("webhost-callback"), "12");

  // An empty JSON body reads as an empty object. Without Content-Type the body stays raw bytes.
  EXPECT_EQ(std::get<json>(parse_scheme_request(post(kGood)).value().body), json::object());
  auto raw = parse_scheme_request(post(without({"Content-Type"}), "abc")).value();
  EXPECT_EQ(std::get<RawBytes>(raw.body), (RawBytes{'a', 'b', 'c'}));
  // A byte that is not valid UTF-8 in the command is replaced, and the call is not refused.
  auto invalid_utf8 = parse_scheme_request(post(kGood, "", "ipc://localhost/a%FFb")).value();
  EXPECT_EQ(invalid_utf8.command,
            "a\xEF\xBF\xBD"
            "b");
}

// Each presence case drops the named header and every one after it. The message shows the checks
// run content type, key, origin, callback, then error. Value cases keep every other header valid.
// A callback of 4294967296 is one past the u32 maximum, and "1e3" is not plain decimal. Content
// types other than exactly application/json parse but are not implemented.
TEST(SchemeRequestParse, ReportsTheFirstFailingCheckInOrder) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string message;
  } cases[] = {
      {without({"Content-Type"}, {{"Content-Type", "not a type"}}), "", "unknown content type"},
      {without({"Webhost-Invoke-Key", "Origin", "Webhost-Callback", "Webhost-Error"}), "",
       "missing Webhost-Invoke-Key header"},
      {without({"Origin", "Webhost-Callback", "Webhost-Error"}), "", "missing Origin header"},
      {without({"Webhost-Callback", "Webhost-Error"}), "", "missing Webhost-Callback header"},
      {without({"Webhost-Error"}), "", "missing Webhost-Error header"},
      {without({"Webhost-Invoke-Key"}, {{"Webhost-Invoke-Key", "k\x01"}}), "",
       "Webhost invoke key header value must be a string"},
      {without({"Origin"}, {{"Origin", "null"}}), "", "Origin header is not a valid URL"},
      {without({"Origin"}, {{"Origin", "caf\xC3\xA9"}}), "",
       "Origin header value must be a string"},
      {without({"Webhost-Callback"}, {{"Webhost-Callback", "-1"}}), "",
       "Webhost callback header value must be a numeric string"},
      {without({"Webhost-Callback"}, {{"Webhost-Callback", "4294967296"}}), "",
       "Webhost callback header value must be a numeric string"},
      {without({"Webhost-Error"}, {{"Webhost-Error", "1e3"}}), "",
       "Webhost error header value must be a numeric string"},
      {without({"Content-Type"}, {{"Content-Type", "application/json; charset=utf-8"}}), "",
       "content type application/json; charset=utf-8 is not implemented"},
      {without({"Content-Type"}, {{"Content-Type", "text/plain"}}), "",
       "content type text/plain is not implemented"},
  };
  for (const auto& c : cases) {
    auto r = parse_scheme_request(post(c.headers, c.body));
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
  auto bad_json = parse_scheme_request(post(kGood, "{\"a\":"));
  ASSERT_FALSE(bad_json.has_value());
  // Malformed JSON reports the parser's line and column.
  EXPECT_NE(bad_json.error().message.find("line 1, column"), std::string::npos)
      << bad_json.error().message;
  // 100000 nested brackets are refused with the depth message.
  auto deep =
      parse_scheme_request(post(kGood, std::string(100000, '[') + std::string(100000, ']')));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "JSON nesting is deeper than 512 levels");
}

// The bounded reader builds what the library's own parser builds, and fails where it fails
// with its words.
TEST(BoundedJson, ReadsWhatTheLibraryReads) {
  // Covers the u64 maximum, the i64 minimum, negative zero, exponents, escapes, mixed nesting, a
  // repeated key and surrounding spaces. Each must equal nlohmann::json::parse on the same text.
  const char* const documents[] = {
      "null",
      "true",
      "-0",
      "18446744073709551615",
      "-9223372036854775808",
      "1.5e300",
      "\"\\u00e9\"",
      "[]",
      "{}",
      "[[],[[]],{}]",
      "[[1],[2,[3,{\"a\":[4]}]],5]",
      R"({"a":{"b":[1,{"c":null}],"d":"e"},"f":[{"g":1},{"g":2}]})",
      R"({"k":1,"k":[2],"k":{"x":3}})",  // a repeated key: the last value stands
      R"({"cmd":"plugin:image|new","callback":4294967295,"payload":{"n":[1,2.5,"3"]}})",
      " [1 , 2] "};
  for (const char* text : documents) {
    auto read = parse_json_bounded(text);
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message;
    EXPECT_EQ(*read, nlohmann::json::parse(text)) << text;
  }
  // Each text must fail both ways, with the bounded reader's message equal to the library's
  // exception text. ADD_FAILURE flags a text the library would accept.
  for (const char* text : {"", "[1,]", "{\"a\" 1}", "[1] 2", "\"\\ud800\"", "{\"a\":[}"}) {
    auto read = parse_json_bounded(text);
    ASSERT_FALSE(read.has_value()) << text;
    try {
      const auto parsed = nlohmann::json::parse(text);
      ADD_FAILURE() << "the library reads " << text << " as " << parsed.dump();
    } catch (const nlohmann::json::parse_error& e) {
      EXPECT_EQ(read.error().message, e.what()) << text;
    }
  }
}

// Each ceiling holds at its edge: the limit itself is taken, one more is refused, and a body
// whose reading fails is never taken shortened.
TEST(Ceilings, TakeTheLimitAndRefuseOneMore) {
  auto nested = [](std::size_t depth, char open, const char* close) {
    std::string text;
    // Objects wrap each level as {"a": so every level holds one value. For example, depth 2 with
    // '[' gives "[[0]]".
    for (std::size_t i = 0; i < depth; ++i) text += open == '{' ? "{\"a\":" : "[";
    text += "0";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  // 512 levels are taken and 513 refused, for arrays and objects alike.
  for (auto [open, close] : {std::pair{'[', "]"}, std::pair{'{', "}"}}) {
    EXPECT_TRUE(parse_json_bounded(nested(512, open, close)).has_value()) << open;
    auto deeper = parse_json_bounded(nested(513, open, close));
    ASSERT_FALSE(deeper.has_value()) << open;
    EXPECT_EQ(deeper.error().message, "JSON nesting is deeper than 512 levels");
  }

  // A body arriving in uneven chunks, as a stream gives it.
  auto body_of = [](std::size_t total, bool fails_midway = false) -> ReadChunk {
    // Each call gives at most 1000, 1001 or 1002 bytes, by sent % 3, so chunk sizes vary. A
    // failing body returns -1 once half its total has gone out.
    return [total, fails_midway, sent = std::size_t{0}](std::span<std::uint8_t> into) mutable {
      if (fails_midway && sent >= total / 2) return std::ptrdiff_t{-1};
      const std::size_t n = std::min({into.size(), total - sent, sent % 3 + 1000});
      std::fill_n(into.begin(), n, static_cast<std::uint8_t>(sent));
      sent += n;
      return static_cast<std::ptrdiff_t>(n);
    };
  };
  // Exactly kMaxRequestBody bytes are taken; the message shows that value as 268435456.
  auto exact = read_bounded_body(body_of(kMaxRequestBody));
  ASSERT_TRUE(exact.has_value()) << exact.error().message;
  EXPECT_EQ(exact->size(), kMaxRequestBody);
  auto over = read_bounded_body(body_of(kMaxRequestBody + 1));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, "request body larger than 268435456 bytes");
  // Failing after 2048 of 4096 bytes gives an error, never the 2048 bytes read.
  auto broken = read_bounded_body(body_of(4096, true));
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message, "request body could not be read");

  // A posted message of exactly the ceiling is read; one byte more is refused before it is
  // parsed, and names no call.
  const std::string head =
      R"({"cmd":"x","callback":1,"error":2,"__WEBHOST_INVOKE_KEY__":"k","payload":")";
  // The 2 counts the closing quote and brace, so head, filler and tail add up to exactly
  // kMaxPostedMessage.
  std::string message = head + std::string(kMaxPostedMessage - head.size() - 2, 'a') + "\"}";
  ASSERT_EQ(message.size(), kMaxPostedMessage);
  auto read = parse_posted_message(message);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->payload.get_ref<const std::string&>().size(),
            kMaxPostedMessage - head.size() - 2);
  // One 'a' inside the string puts the message one byte over. It is refused on size before
  // parsing, so the error names no call.
  message.insert(head.size(), "a");
  auto refused = parse_posted_message(message);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "posted message larger than 16777216 bytes");
  EXPECT_FALSE(refused.error().call.has_value());

  // A posted payload holds at most so many values.
  std::string many = "[";
  // kMaxPostedValues zeros plus the array itself is one value over the ceiling. That error does
  // name the call, since the head was read first.
  for (std::size_t i = 0; i < kMaxPostedValues; ++i) many += i ? ",0" : "0";
  many += "]";  // the array is one value more
  std::string posted =
      R"({"cmd":"x","callback":1,"error":2,"__WEBHOST_INVOKE_KEY__":"k","payload":)";
  auto too_many = parse_posted_message(posted + many + "}");
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().message, "JSON holds more than 2097152 values");
  EXPECT_TRUE(too_many.error().call.has_value());
  // Removing "0," brings the payload to exactly the ceiling, which is taken.
  many.erase(1, 2);
  EXPECT_TRUE(parse_posted_message(posted + many + "}").has_value());
}

// Deciding a posted call needs its command, ids and key: those are read by one scan that builds
// nothing of the payload, wherever the members stand.
TEST(PostedMessage, TheHeadIsReadWithoutBuildingThePayload) {
  // 3000001 zeros, well over the value ceiling.
  std::string payload = "[0";
  for (int i = 0; i < 3000000; ++i) payload += ",0";
  payload += "]";
  // The payload comes first in one message and in the middle in the other, with options last. The
  // scan must find head members wherever they stand.
  for (const std::string& text :
       {R"({"payload":)" + payload +
            R"(,"cmd":"plugin:app|name","callback":1,"error":2,"__WEBHOST_INVOKE_KEY__":"K"})",
        R"({"cmd":"plugin:app|name","__WEBHOST_INVOKE_KEY__":"K","payload":)" + payload +
            R"(,"callback":1,"error":2,"options":{"customProtocolIpcBlocked":true}})"}) {
    auto head = read_posted_message_head(text);
    ASSERT_TRUE(head.has_value()) << head.error().message;
    EXPECT_EQ(head->cmd, "plugin:app|name");
    EXPECT_EQ(head->invoke_key, "K");
    EXPECT_EQ(head->callback, 1u);
    EXPECT_EQ(head->error, 2u);
    // The payload's raw text is kept for building later.
    EXPECT_EQ(head->payload_text, payload);
    EXPECT_TRUE(head->payload.is_null());  // nothing built
    // Built on demand, the payload meets the value ceiling.
    auto built = read_posted_payload(*head);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().message, "JSON holds more than 2097152 values");
  }
  // Members the scan reads as text are the parser's: escapes, repeats (the last one stands).
  auto escaped = read_posted_message_head(
      R"({"c\u006dd":"a\"b","cmd":"plugin:x|\u00e9","callback":7,"error":8,)"
      R"("__WEBHOST_INVOKE_KEY__":"K","payload":"}{]["})");
  ASSERT_TRUE(escaped.has_value()) << escaped.error().message;
  EXPECT_EQ(escaped->cmd, "plugin:x|\xC3\xA9");
  EXPECT_EQ(escaped->payload_text, R"("}{][")");
  // What the scan cannot follow gets the parser's own message.
  for (const char* broken : {R"({"cmd":"c" "callback":1})", R"({"cmd":tru})", "{", "",
                             R"({"cmd":"c",})", R"({"cmd":"c"} x)"}) {
    auto r = read_posted_message_head(broken);
    ASSERT_FALSE(r.has_value()) << broken;
    EXPECT_NE(r.error().message.find("parse error"), std::string::npos) << broken;
    EXPECT_FALSE(r.error().call.has_value());
  }
}

TEST(SchemeResponses, CarryCorsHeadersAndTheAnswerKind) {
  // OPTIONS gets 200 with allow-headers "*" and no Webhost-Response, and GET gets 405. POST gets
  // no answer here, so the caller goes on to parse it.
  auto options = answer_non_post("OPTIONS").value();
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.header("Access-Control-Allow-Headers"), "*");
  EXPECT_FALSE(options.header("Webhost-Response"));
  auto get = answer_non_post("GET").value();
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(std::string(get.body.begin(), get.body.end()), "only POST and OPTIONS are allowed");
  EXPECT_FALSE(answer_non_post("POST").has_value());
  // Every answer kind carries allow-origin "*" and exposes Webhost-Response, so page script may
  // read that header.
  for (const auto& r : {options, get, scheme_failure("x"), scheme_answer(JsonAnswer{"1"})}) {
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.header("Access-Control-Expose-Headers"), "Webhost-Response");
  }
  // A failure still has status 200. Webhost-Response "error" marks it, and the body is the message
  // as a JSON string.
  auto error = scheme_answer(failure("Command x not found"));
  EXPECT_EQ(error.status, 200);
  EXPECT_EQ(error.header("Webhost-Response"), "error");
  EXPECT_EQ(error.header("Content-Type"), "application/json");
  EXPECT_EQ(std::string(error.body.begin(), error.body.end()), "\"Command x not found\"");
  // Raw bytes are typed application/octet-stream.
  EXPECT_EQ(scheme_answer(RawAnswer{{1, 2}}).header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(scheme_answer(JsonAnswer{"{}"}).header("Webhost-Response"), "ok");
}

TEST(PostedMessage, ParsesAndNamesWhatIsWrong) {
  auto m =
      parse_posted_message(R"({"cmd":"plugin:app|name","callback":1,"error":2,"payload":{"a":1},
      "options":{"headers":{"X-One":"1"},"customProtocolIpcBlocked":true},"__WEBHOST_INVOKE_KEY__":"K"})")
          .value();
  EXPECT_EQ(m.cmd, "plugin:app|name");
  EXPECT_EQ(m.callback, 1u);
  EXPECT_EQ(m.error, 2u);
  EXPECT_EQ(m.payload, json({{"a", 1}}));
  // Option header names are read without regard to case.
  EXPECT_EQ(m.headers.get("x-one"), "1");
  EXPECT_TRUE(m.custom_protocol_ipc_blocked);
  EXPECT_EQ(m.invoke_key, "K");
  // customProtocolIpcBlocked defaults to false when options is absent.
  EXPECT_FALSE(
      parse_posted_message(
          R"({"cmd":"c","callback":1,"error":2,"payload":null,"__WEBHOST_INVOKE_KEY__":"K"})")
          .value()
          .custom_protocol_ipc_blocked);

  // Cases cover each missing required field, a callback above u32, a header name with a space, a
  // header value with a newline, and a top level that is not an object.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"callback":1,"error":2,"payload":{},"__WEBHOST_INVOKE_KEY__":"K"})",
       "missing field `cmd`"},
      {R"({"cmd":"c","error":2,"payload":{},"__WEBHOST_INVOKE_KEY__":"K"})",
       "missing field `callback`"},
      {R"({"cmd":"c","callback":4294967296,"error":2,"payload":{},"__WEBHOST_INVOKE_KEY__":"K"})",
       "invalid type for `callback`: expected u32"},
      {R"({"cmd":"c","callback":1,"error":2,"__WEBHOST_INVOKE_KEY__":"K"})",
       "missing field `payload`"},
      {R"({"cmd":"c","callback":1,"error":2,"payload":{}})",
       "missing field `__WEBHOST_INVOKE_KEY__`"},
      {R"({"cmd":"c","callback":1,"error":2,"payload":{},"options":{"headers":{"Bad Name":"v"}},"__WEBHOST_INVOKE_KEY__":"K"})",
       "invalid header `Bad Name` `v`"},
      {R"({"cmd":"c","callback":1,"error":2,"payload":{},"options":{"headers":{"X":"a\nb"}},"__WEBHOST_INVOKE_KEY__":"K"})",
       "invalid header `X` `a\nb`"},
      {"[1]", "invalid type: expected a message object"},
  };
  for (const auto& c : cases) {
    auto r = parse_posted_message(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message);
  }
}

// Records what a message-path answer does.
struct RecordingOutlet {
  std::vector<std::string> scripts;
  std::vector<ParkedBody> parked;
  bool webview_gone = false;
  // evaluate records scripts, and park stores bodies and returns each one's index as its id. With
  // webview_gone set, park returns no id, as for a closed web view. Both capture this, so the
  // recorder must outlive the outlet.
  std::shared_ptr<ScriptOutlet> outlet() {
    auto o = std::make_shared<ScriptOutlet>();
    o->evaluate = [this](std::string s) { scripts.push_back(std::move(s)); };
    o->park = [this](ParkedBody b) -> std::optional<std::uint32_t> {
      if (webview_gone) return std::nullopt;
      parked.push_back(std::move(b));
      return static_cast<std::uint32_t>(parked.size() - 1);
    };
    return o;
  }
};

std::string object_of_size(std::size_t n) {
  // The wrapper {"k":""} is 8 bytes, so n must be at least 8. For example, n = 8191 gives 8183
  // x's.
  std::string s = "{\"k\":\"" + std::string(n - 8, 'x') + "\"}";
  return s;
}

TEST(MessageAnswers, InlineParkedOrParsedByTheThresholds) {
  struct Case {
    BridgeResponse response;
    bool side_channel;
    std::string expected_script_start;  // empty: parked and fetched
  };
  // 8191 bytes stays inline and 8192 parks when the side channel is on. For raw bytes the edge is
  // 1023 against 1024.
  std::string small = object_of_size(8191), large = object_of_size(8192);
  ASSERT_EQ(small.size(), 8191u);
  std::string big_string = json(std::string(20000, 'y')).dump();
  // Without the side channel, large answers go inline. Large raw bytes then become a plain array,
  // not a Uint8Array. Numbers and strings stay inline whatever their size, and a failure calls the
  // error id 2.
  RawBytes raw_small(1023, 7), raw_large(1024, 7);
  // Objects and arrays always arrive through JSON.parse (data, not script); the thresholds
  // decide only between inline and parked.
  Case cases[] = {
      {JsonAnswer{small}, true, "window.__WEBHOST_INTERNALS__.runCallback(1, JSON.parse('{\"k\""},
      {JsonAnswer{large}, true, ""},
      {JsonAnswer{large}, false, "window.__WEBHOST_INTERNALS__.runCallback(1, JSON.parse('{\"k\""},
      {JsonAnswer{"[1]"}, false, "window.__WEBHOST_INTERNALS__.runCallback(1, JSON.parse('[1]'))"},
      {JsonAnswer{"7"}, true, "window.__WEBHOST_INTERNALS__.runCallback(1, 7)"},
      {JsonAnswer{big_string}, true, "window.__WEBHOST_INTERNALS__.runCallback(1, \"yyy"},
      {RawAnswer{raw_small}, true,
       "window.__WEBHOST_INTERNALS__.runCallback(1, new Uint8Array([7,7"},
      {RawAnswer{raw_large}, true, ""},
      {RawAnswer{raw_large}, false, "window.__WEBHOST_INTERNALS__.runCallback(1, [7,7"},
      {failure("no"), true, "window.__WEBHOST_INTERNALS__.runCallback(2, \"no\")"},
  };
  for (auto& c : cases) {
    RecordingOutlet rec;
    message_answer_sink(rec.outlet(), "plugin:x|y", 1, 2, c.side_channel)
        .respond(std::move(c.response));
    ASSERT_EQ(rec.scripts.size(), 1u);
    if (c.expected_script_start.empty()) {
      EXPECT_EQ(rec.parked.size(), 1u);
      // The script invokes the fetch command with the park id (0, the first park) as
      // Webhost-Channel-Id, then hands the response to callback 1.
      EXPECT_EQ(rec.scripts[0],
                "window.__WEBHOST_INTERNALS__.invoke(\"plugin:__WEBHOST_CHANNEL__|fetch\", null, { "
                "headers: { \"Webhost-Channel-Id\": \"0\" } }).then((response) => "
                "window.__WEBHOST_INTERNALS__.runCallback(1, null === null ? response : { message: "
                "response, index: null })).catch(console.error)");
    } else {
      EXPECT_TRUE(rec.parked.empty());
      EXPECT_TRUE(rec.scripts[0].starts_with(c.expected_script_start))
          << rec.scripts[0].substr(0, 80);
    }
  }
  // The fetch command itself never parks, and a gone web view discards the answer.
  RecordingOutlet rec;
  // An answer to the fetch command itself stays inline even above the threshold.
  message_answer_sink(rec.outlet(), std::string(kChannelFetchKey), 1, 2, true)
      .respond(JsonAnswer{large});
  EXPECT_TRUE(rec.parked.empty());
  RecordingOutlet gone;
  gone.webview_gone = true;
  // When park yields no id, nothing is evaluated and the answer is dropped.
  message_answer_sink(gone.outlet(), "plugin:x|y", 1, 2, true).respond(JsonAnswer{large});
  EXPECT_TRUE(gone.scripts.empty());
}

TEST(ParkedAnswers, IdsCountUpSkipHeldOnesAndAreFetchedOnce) {
  ParkedAnswerStore store;
  // Ids count per label from 0.
  EXPECT_EQ(store.park("main", std::string("{}")), 0u);
  EXPECT_EQ(store.park("main", std::string("[]")), 1u);
  EXPECT_EQ(store.park("other", std::string("[]")), 0u);
  // After set_next_id to the u32 maximum, that id is used. The next park wraps to 0 and skips 0
  // and 1, which are still held, to reach 2.
  store.set_next_id("main", 0xFFFFFFFFu);
  EXPECT_EQ(store.park("main", RawBytes{1}), 0xFFFFFFFFu);
  EXPECT_EQ(store.park("main", RawBytes{2}), 2u);  // 0 and 1 are still held

  HeaderMap h;
  h.append("Webhost-Channel-Id", "1");
  // A fetch removes its entry, so the second fetch of 1 fails. Another label cannot see main's
  // entries.
  auto first = fetch_parked_answer(store, "main", h);
  EXPECT_EQ(std::get<JsonAnswer>(first).json, "[]");
  EXPECT_EQ(std::get<FailureAnswer>(fetch_parked_answer(store, "main", h)).value, "data not found");
  EXPECT_EQ(std::get<FailureAnswer>(fetch_parked_answer(store, "elsewhere", h)).value,
            "data not found");
  // Empty, non-numeric, negative and over-u32 ids all read as a missing header.
  for (const char* bad : {"", "x", "-1", "4294967296"}) {
    HeaderMap b;
    b.append("Webhost-Channel-Id", bad);
    EXPECT_EQ(std::get<FailureAnswer>(fetch_parked_answer(store, "main", b)).value,
              "missing channel id header");
  }
  EXPECT_EQ(std::get<FailureAnswer>(fetch_parked_answer(store, "main", HeaderMap{})).value,
            "missing channel id header");
  HeaderMap top;
  top.append("Webhost-Channel-Id", "004294967295");  // leading zeros are still the number
  EXPECT_EQ(std::get<RawAnswer>(fetch_parked_answer(store, "main", top)).bytes, RawBytes{1});
  // Dropping a label empties its store.
  store.drop("main");
  EXPECT_EQ(store.size("main"), 0u);
}

TEST(PageChannels, ParseSendInOrderAndEndWithTheCount) {
  // The prefix is case-sensitive. One optional '+' and any leading zeros are allowed, up to the
  // u32 maximum. Spaces, '-' and "++" are refused with one message naming the input.
  EXPECT_EQ(PageChannel::parse("__CHANNEL__:42").value(), 42u);
  EXPECT_EQ(PageChannel::parse("__CHANNEL__:+7").value(), 7u);
  // An unsigned 32-bit decimal number may carry leading zeros.
  EXPECT_EQ(PageChannel::parse("__CHANNEL__:00000000001").value(), 1u);
  EXPECT_EQ(PageChannel::parse("__CHANNEL__:+0004294967295").value(), 4294967295u);
  EXPECT_EQ(parse_decimal_u32("0000000000000"), 0u);
  for (const char* bad :
       {"42", "__CHANNEL__:", "__CHANNEL__:x", "__CHANNEL__:4294967296", "__CHANNEL__:04294967296",
        "__CHANNEL__:++1", "__CHANNEL__:-1", "__CHANNEL__: 1", "__channel__:1"}) {
    auto r = PageChannel::parse(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().message, std::string("invalid channel value `") + bad +
                                     "`, expected a string in the `__CHANNEL__:ID` format");
  }
  RecordingOutlet rec;
  {
    // Each send takes the next index from 0. JSON goes through JSON.parse and bytes arrive as an
    // ArrayBuffer. The 9000-byte object passes the inline threshold, so it is parked and fetched
    // with index 2. Destruction then adds the end marker at index 3.
    PageChannel channel(9, rec.outlet());
    channel.send(std::string("{\"a\":1}"));
    channel.send(RawBytes{1, 2});
    channel.send(std::string(object_of_size(9000)));
  }
  ASSERT_EQ(rec.scripts.size(), 4u);
  EXPECT_EQ(rec.scripts[0],
            "window.__WEBHOST_INTERNALS__.runCallback(9, { message: JSON.parse('{\"a\":1}'), "
            "index: 0 })");
  EXPECT_EQ(rec.scripts[1],
            "window.__WEBHOST_INTERNALS__.runCallback(9, { message: new Uint8Array([1,2]).buffer, "
            "index: 1 })");
  EXPECT_NE(rec.scripts[2].find(
                "runCallback(9, 2 === null ? response : { message: response, index: 2 })"),
            std::string::npos);
  EXPECT_EQ(rec.scripts[3], "window.__WEBHOST_INTERNALS__.runCallback(9, { end: true, index: 3 })");
}

TEST(Arguments, DecodeByKeyWithTheBridgeMessages) {
  ModuleCall call;
  call.command = "listen";
  call.request.body =
      json({{"handler", 5}, {"name", "x"}, {"big", 4294967296}, {"neg", -1}, {"flag", "no"}});
  // Arguments reads keys from the JSON body. Its messages name the key and the command.
  Arguments args(call);
  EXPECT_EQ(args.u32("handler").value(), 5u);
  EXPECT_EQ(args.string("name").value(), "x");
  EXPECT_EQ(args.u32("missing").error().message, "command listen missing required key missing");
  EXPECT_EQ(args.u32("name").error().message,
            "invalid args `name` for command `listen`: invalid type: string \"x\", expected u32");
  // u32 refuses strings, values above 4294967295 and negatives.
  EXPECT_EQ(
      args.u32("big").error().message,
      "invalid args `big` for command `listen`: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(args.u32("neg").error().message,
            "invalid args `neg` for command `listen`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(
      args.boolean("flag").error().message,
      "invalid args `flag` for command `listen`: invalid type: string \"no\", expected a boolean");
  // A missing key gives a null optional value, not an error.
  EXPECT_EQ(args.optional_value("missing").value(), nullptr);
  // With a bytes body, every keyed read fails.
  call.request.body = RawBytes{1};
  EXPECT_EQ(
      Arguments(call).u32("handler").error().message,
      "command listen expected a value for key handler but the IPC call used a bytes payload");
}

TEST(StartupScripts, ComeInTheirOrderWithTheValuesFilledIn) {
  // The braces in "KEY{}" check that the key is written into the script verbatim.
  PageScriptSettings settings{"main", "main", "KEY{}", "brownfield", false, false};
  auto scripts = build_startup_scripts(settings);
  // Both flags off give eight scripts. Turning freeze_prototype and zoom_hotkeys on flips the
  // freeze condition and adds a ninth, zoom script.
  ASSERT_EQ(scripts.size(), 8u);
  // window.ipc posts under the forwarder's event name; the handler itself is out of reach.
  EXPECT_NE(scripts[0].find("const channel = \"kestrova-ipc\";"), std::string::npos);
  // The IPC script posts under the event name without touching messageHandlers; only the forwarder
  // script uses it.
  EXPECT_EQ(scripts[0].find("messageHandlers"), std::string::npos);
  EXPECT_NE(build_forwarder_script(settings).find("messageHandlers.ipc"), std::string::npos);
  EXPECT_NE(build_forwarder_script(settings).find("\"kestrova-ipc\""), std::string::npos);
  EXPECT_NE(scripts[1].find("isWebhost"), std::string::npos);
  EXPECT_NE(scripts[2].find("const invokeKey = \"KEY{}\";"), std::string::npos);
  EXPECT_NE(scripts[3].find("label: \"main\""), std::string::npos);
  EXPECT_NE(scripts[4].find("pattern: \"brownfield\""), std::string::npos);
  EXPECT_NE(scripts[4].find("if (false) Object.freeze(Object.prototype)"), std::string::npos);
  EXPECT_NE(scripts[5].find("sep: \"/\", delimiter: \":\""), std::string::npos);
  EXPECT_TRUE(scripts[6].starts_with("(function () { "));
  EXPECT_NE(scripts[7].find("data-webhost-drag-region"), std::string::npos);
  // No script keeps an unfilled placeholder with the prefix shown.
  for (const auto& s : scripts) EXPECT_EQ(s.find("\"__KESTROVA_"), std::string::npos);

  settings.freeze_prototype = true;
  settings.zoom_hotkeys = true;
  scripts = build_startup_scripts(settings);
  ASSERT_EQ(scripts.size(), 9u);
  EXPECT_NE(scripts[4].find("if (true) Object.freeze(Object.prototype)"), std::string::npos);
  EXPECT_NE(scripts[8].find("set_webview_zoom"), std::string::npos);
}

}  // namespace
}  // namespace kestrova
