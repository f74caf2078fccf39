#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "bridge/arguments.hpp"
#include "bridge/page_scripts.hpp"
#include "support/script_literal.hpp"
#include "webview_harness.hpp"

namespace kestrova::testing {
namespace {

using nlohmann::json;

// Answers by the payload: {"json": value}, {"jsonText": "raw json"}, {"bytes": n},
// {"error": text}. Registered under a granted key ("plugin:image|new") since only granted
// commands reach a module.
class EchoModule : public CommandModule {
 public:
  // Returning false for any command other than "new" leaves that call to be handled elsewhere.
  bool handle(ModuleCall& call) override {
    if (call.command != "new") return false;
    seen.push_back(call.request.page_url.origin());
    // A body that arrived as raw bytes goes back unchanged as a raw answer.
    if (const auto* raw = std::get_if<RawBytes>(&call.request.body)) {
      call.responder.respond(RawAnswer{*raw});
      return true;
    }
    // Otherwise the body is parsed JSON. The checks below go in order, and the first key present
    // decides the answer.
    const json& body = std::get<json>(call.request.body);
    if (body.contains("json"))
      call.responder.respond(JsonAnswer{body["json"].dump()});
    else if (body.contains("jsonText"))
      call.responder.respond(JsonAnswer{body["jsonText"].get<std::string>()});
    else if (body.contains("bytes")) {
      // Byte i is i * 7 cut to 8 bits. With {bytes: 1000}, the last byte is 999 * 7 = 6993, and
      // 6993 mod 256 is 81.
      RawBytes bytes(body["bytes"].get<std::size_t>());
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
      call.responder.respond(RawAnswer{std::move(bytes)});
    } else if (body.contains("error"))
      call.responder.respond(failure(body["error"].get<std::string>()));
    else {
      // With none of the keys, the module asks for a u32 "needed". When it is missing, the page
      // sees "command new missing required key needed".
      Arguments args(call);
      auto v = args.u32("needed");
      // On success the number itself is the JSON answer, so a body of {"needed": 41} gives 41.
      call.responder.respond(v ? JsonAnswer{std::to_string(*v)} : argument_failure(v.error()));
    }
    return true;
  }
  std::vector<std::string> seen;
};

class Bridge : public SharedShellTest<Bridge> {
 protected:
  // The shell starts on the app's own origin, so calls to the granted key reach the echo module.
  static void SetUpTestSuite() {
    start(start_shell_at("webhost://localhost/"));
    echo_ = std::make_shared<EchoModule>();
    use_module(echo_);
  }
  static inline std::shared_ptr<EchoModule> echo_;
};

// The calls of the answer table, made from the page; each entry is [outcome, value summary].
constexpr const char* kAnswerTable = R"(
  const I = window.__WEBHOST_INTERNALS__;
  const objectOf = (n) => ({k: 'x'.repeat(n - 8)});
  const calls = [
    {json: {a: 1}}, {json: objectOf(8191)}, {json: objectOf(8192)}, {json: 'y'.repeat(20000)},
    {bytes: 1000}, {bytes: 2000}, {error: 'it failed'}, {},
  ];
  const out = [];
  for (const payload of calls) {
    try {
      const v = await I.invoke('plugin:image|new', payload);
      const kind = v instanceof ArrayBuffer ? 'buffer' : Array.isArray(v) ? 'array' : typeof v;
      const size = v instanceof ArrayBuffer ? v.byteLength : Array.isArray(v) ? v.length
                 : typeof v === 'string' ? v.length : JSON.stringify(v).length;
      const last = v instanceof ArrayBuffer ? new Uint8Array(v)[size - 1] : Array.isArray(v) ? v[size - 1] : null;
      out.push(['ok', kind, size, last]);
    } catch (e) {
      out.push(['error', e]);
    }
  }
  return out;)";

// objectOf(n) serializes to exactly n characters, because {"k":""} is 8 of them. So the 8191 and
// 8192 rows straddle a size boundary. {a: 1} gives 7 characters. Bytes arrive as an ArrayBuffer
// over the scheme and as an array of numbers over messages. The last row is the {} payload, which
// fails the argument check.
json expected_answers(bool bytes_as_buffer) {
  const char* bytes = bytes_as_buffer ? "buffer" : "array";
  return json::array(
      {json::array({"ok", "object", 7, nullptr}), json::array({"ok", "object", 8191, nullptr}),
       json::array({"ok", "object", 8192, nullptr}), json::array({"ok", "string", 20000, nullptr}),
       json::array({"ok", bytes, 1000, (999 * 7) % 256}),
       json::array({"ok", bytes, 2000, (1999 * 7) % 256}), json::array({"error", "it failed"}),
       json::array({"error", "command new missing required key needed"})});
}

TEST_F(Bridge, AnswersReachTheRightCallbackOverTheSchemeAndOverTheMessageHandler) {
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  auto scheme = js(kAnswerTable);
  ASSERT_TRUE(scheme.ok) << scheme.error;
  // Over the scheme, bytes come back as ArrayBuffers.
  EXPECT_EQ(json::parse(scheme.json), expected_answers(true));

  // Once the scheme fails in a document, the document stays on the message handler, and its
  // messages say so: no answer takes the side channel, so bytes arrive as arrays of numbers.
  auto setup = js(R"(
    window.__kestrovaTestFetch = () => Promise.reject(new TypeError('blocked for the test'));)");
  // From here on, every fetch to the scheme rejects, so this document switches to the message
  // path.
  ASSERT_TRUE(setup.ok) << setup.error;
  auto message = js(kAnswerTable);
  ASSERT_TRUE(message.ok) << message.error;
  // The same table over messages differs only in bytes arriving as arrays.
  EXPECT_EQ(json::parse(message.json), expected_answers(false));
}

// Payloads of plain objects and arrays skip the converting pass; a value that needs converting
// is still converted wherever it hides in one: deep down, past the first many values, behind
// a toJSON, or as an object with its own conversion.
TEST_F(Bridge, ConvertedValuesAreFoundInsidePlainPayloads) {
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  // A 7, a string, null and a plain object come back as they went. A Map deep in the object, a Map
  // after 80 plain numbers, bytes at the end of a list, a Map returned by toJSON and an object
  // with its own conversion key are each converted where they sit.
  auto result = js(R"(
    const I = window.__WEBHOST_INTERNALS__;
    const map = () => new Map([['x', 1]]);
    const payloads = [
      7, 'text', null, {a: [1, {b: 'c'}], d: true},
      {a: {b: {c: {d: map()}}}},
      {ones: Array(40).fill(1), twos: Array(40).fill(2), last: map()},
      {list: [0, 0, 0, new Uint8Array([5])]},
      {viaToJSON: {toJSON: () => map()}},
      {inner: [{own: {__WEBHOST_TO_IPC_KEY__: () => 'own form'}}]},
    ];
    const out = [];
    for (const json of payloads) out.push(await I.invoke('plugin:image|new', {json}));
    return out;)");
  ASSERT_TRUE(result.ok) << result.error;
  json expected = json::parse(R"([
      7, "text", null, {"a": [1, {"b": "c"}], "d": true},
      {"a": {"b": {"c": {"d": {"x": 1}}}}},
      {"last": {"x": 1}},
      {"list": [0, 0, 0, [5]]},
      {"viaToJSON": {"x": 1}},
      {"inner": [{"own": "own form"}]}])");
  // The two 40-element arrays are filled in after parsing rather than written out in the literal.
  // nlohmann objects keep their keys sorted, so where they are added does not matter.
  expected[5]["ones"] = std::vector<int>(40, 1);
  expected[5]["twos"] = std::vector<int>(40, 2);
  EXPECT_EQ(json::parse(result.json), expected);
}

// Maps become objects and bytes become arrays of numbers wherever they sit in a payload, by
// their brand and not by how they look: a Map given another prototype is still a Map, an
// object that only claims to be one is not. The same on both paths.
TEST_F(Bridge, PayloadValuesAreEncodedByTheirBrandOnBothPaths) {
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  // disguised is a real Map with another prototype, so it still encodes as {"k": 2}. claims only
  // looks like a Map: its symbol key is dropped, leaving {"size": 1}. emptyClassless inherits from
  // Map.prototype but is no Map, so it encodes as an empty object.
  const std::string encode = R"(
    const I = window.__WEBHOST_INTERNALS__;
    class Other {}
    const disguised = Object.setPrototypeOf(new Map([['k', 2]]), Other.prototype);
    const claims = {size: 1, [Symbol.toStringTag]: 'Map'};
    const payload = {json: {
      map: new Map([['a', 1], ['b', [new Uint8Array([7])]]]), bytes: new Uint8Array([1, 2]),
      buffer: new Uint8Array([3, 4]).buffer, own: {__WEBHOST_TO_IPC_KEY__: () => 'own form'},
      disguised, claims, emptyClassless: Object.create(Map.prototype), list: [1, 'two', null],
      text: 'plain', number: 5, flag: true, nothing: null}};
    return await I.invoke('plugin:image|new', payload);)";
  const json expected = json::parse(R"({
      "map": {"a": 1, "b": [[7]]}, "bytes": [1, 2], "buffer": [3, 4], "own": "own form",
      "disguised": {"k": 2}, "claims": {"size": 1}, "emptyClassless": {},
      "list": [1, "two", null], "text": "plain", "number": 5, "flag": true, "nothing": null})");
  auto scheme = js(encode);
  ASSERT_TRUE(scheme.ok) << scheme.error;
  EXPECT_EQ(json::parse(scheme.json), expected);

  // Installs the rejecting fetch and makes one call, so the document has moved to the message path
  // before the same payload is sent again.
  ASSERT_TRUE(js("window.__kestrovaTestFetch = () => Promise.reject(new TypeError('blocked'));"
                 "await window.__WEBHOST_INTERNALS__.invoke('plugin:image|new', {json: 1});"
                 "return true;")
                  .ok);
  auto message = js(encode);
  ASSERT_TRUE(message.ok) << message.error;
  EXPECT_EQ(json::parse(message.json), expected);
}

// The message is posted by hand, as the sender would post it with the scheme still working, so
// answers can be parked on the side channel and fetched over the scheme. The big answer is {"k":
// 9000 x's}, 9008 characters in JSON. Both raw answers arrive as ArrayBuffers, the 10-byte one
// too.
TEST_F(Bridge, TheSideChannelParksLargeAnswersForTheMessagePath) {
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  // A message as the sender would post it with the scheme still working.
  auto result = js(std::string(R"(
    const I = window.__WEBHOST_INTERNALS__;
    const call = (payload) => new Promise((resolve, reject) => {
      const callback = I.transformCallback(resolve, true);
      const error = I.transformCallback(reject, true);
      window.ipc.postMessage(JSON.stringify({cmd: 'plugin:image|new', callback, error, payload,
        options: {}, __WEBHOST_INVOKE_KEY__: )") +
                   std::string(script_literal(sut_->shell->invoke_key()).text()) + R"(}));
    });
    const big = await call({json: {k: 'x'.repeat(9000)}});
    const raw = await call({bytes: 5000});
    const small = await call({bytes: 10});
    return [JSON.stringify(big).length, raw instanceof ArrayBuffer, raw.byteLength,
            small instanceof ArrayBuffer, small.byteLength];)");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(json::parse(result.json), json::parse("[9008, true, 5000, true, 10]"));
  // Each parked answer was fetched once and then removed, so nothing is left for "main".
  EXPECT_EQ(sut_->shell->bridge().parked_answers().size("main"), 0u);  // fetched, so gone
  // Parked answers can be fetched once: id 0 and 1 were used and are gone.
  auto again = js(R"(
    try {
      await window.__WEBHOST_INTERNALS__.invoke('plugin:__WEBHOST_CHANNEL__|fetch', null,
                                                {headers: {'Webhost-Channel-Id': '0'}});
      return 'fetched';
    } catch (e) { return e; })");
  EXPECT_EQ(again.json, "\"data not found\"");
}

// The rows show the order of the checks. The method comes first: GET gets 405, and OPTIONS gets an
// empty 200. Then come the invoke key, the callback and the error headers, each row removing that
// header and the later ones. The content type must be exactly application/json, so a charset
// parameter is refused. An empty body still reaches the module and fails its argument check. A
// full body runs, and a cut-off body gets a 500 whose text gives the position of the parse error.
TEST_F(Bridge, TheSchemeChecksMethodsHeadersAndBodiesInOrder) {
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  auto result = js(std::string(R"(
    const key = )") +
                   std::string(script_literal(sut_->shell->invoke_key()).text()) + R"(;
    const url = 'ipc://localhost/plugin%3Aimage%7Cnew';
    const full = {'Content-Type': 'application/json', 'Webhost-Invoke-Key': key,
                  'Webhost-Callback': '1', 'Webhost-Error': '2'};
    const without = (...names) => Object.fromEntries(Object.entries(full).filter(([k]) => !names.includes(k)));
    const send = async (init) => {
      const r = await fetch(url, init);
      // The CORS headers themselves are not readable by a page; the unit tests check them.
      return [r.status, r.headers.get('Webhost-Response'), await r.text()];
    };
    return [
      await send({method: 'GET'}),
      await send({method: 'OPTIONS'}),
      await send({method: 'POST', headers: without('Webhost-Invoke-Key', 'Webhost-Callback', 'Webhost-Error'), body: '{}'}),
      await send({method: 'POST', headers: without('Webhost-Callback', 'Webhost-Error'), body: '{}'}),
      await send({method: 'POST', headers: without('Webhost-Error'), body: '{}'}),
      await send({method: 'POST', headers: {...full, 'Content-Type': 'application/json; charset=utf-8'}, body: '{}'}),
      await send({method: 'POST', headers: full, body: ''}),
      await send({method: 'POST', headers: full, body: '{"needed": 41}'}),
      await send({method: 'POST', headers: full, body: '{"needed": '}),
    ];)");
  ASSERT_TRUE(result.ok) << result.error;
  auto rows = json::parse(result.json);
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[0], json::parse(R"([405, null, "only POST and OPTIONS are allowed"])"));
  EXPECT_EQ(rows[1], json::parse(R"([200, null, ""])"));
  EXPECT_EQ(rows[2], json::parse(R"([500, null, "missing Webhost-Invoke-Key header"])"));
  EXPECT_EQ(rows[3][2], "missing Webhost-Callback header");
  EXPECT_EQ(rows[4][2], "missing Webhost-Error header");
  EXPECT_EQ(rows[5][2], "content type application/json; charset=utf-8 is not implemented");
  EXPECT_EQ(rows[6],
            json::parse(R"([200, "error", "\"command new missing required key needed\""])"));
  EXPECT_EQ(rows[7], json::parse(R"([200, "ok", "41"])"));
  EXPECT_EQ(rows[8][0], 500);
  EXPECT_NE(rows[8][2].get<std::string>().find("line 1, column"), std::string::npos);
}

TEST_F(Bridge, AWrongInvokeKeyIsNeverAnsweredOnEitherPath) {
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  ::testing::internal::CaptureStderr();
  auto result = js(R"(
    const I = window.__WEBHOST_INTERNALS__;
    window.answered = 0;
    const callback = I.transformCallback(() => ++window.answered, true);
    const error = I.transformCallback(() => ++window.answered, true);
    try {
      await fetch('ipc://localhost/plugin%3Aimage%7Cnew', {method: 'POST', body: '{}', headers: {
        'Content-Type': 'application/json', 'Webhost-Invoke-Key': 'wrong', 'Webhost-Callback': String(callback),
        'Webhost-Error': String(error)}});
    } catch (e) {}
    window.ipc.postMessage(JSON.stringify({cmd: 'plugin:image|new', callback, error, payload: {},
                                           __WEBHOST_INVOKE_KEY__: ''}));
    // A later call on the message path is answered after the dropped one would have been.
    window.__kestrovaTestFetch = () => Promise.reject(new TypeError('blocked'));
    const fence = await I.invoke('plugin:image|new', {json: 5});
    return [window.answered, fence];)");
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.ok) << result.error;
  // Neither wrong-key call ever settled, so answered is still 0. The fence answered 5, so both
  // calls had been handled by then.
  EXPECT_EQ(result.json, "[0,5]");
  // The refusal prints the key that was received: "wrong" on the scheme, and the empty string on
  // the message path.
  EXPECT_NE(err.find("__WEBHOST_INVOKE_KEY__ expected the invoke key but received wrong\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("__WEBHOST_INVOKE_KEY__ expected the invoke key but received \n"),
            std::string::npos)
      << err;
  // The real invoke key must never show up in the log.
  EXPECT_EQ(err.find(sut_->shell->invoke_key()), std::string::npos) << err;
}

// Any page can send wrong-key calls as fast as it likes: only a few lines a second reach
// standard error, and the rest are summed up.
TEST_F(Bridge, AFloodOfWrongKeyCallsWritesAFewLinesASecond) {
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  const auto start = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStderr();
  // 20000 wrong-key posts, then one allowed call as a fence, so every refusal has been handled by
  // the time the script returns.
  auto result = js(R"(
    const wrong = JSON.stringify({cmd: 'plugin:app|name', callback: 1, error: 2, payload: {},
                                  __WEBHOST_INVOKE_KEY__: 'wrong'});
    for (let i = 0; i < 20000; ++i) window.ipc.postMessage(wrong);
    window.__kestrovaTestFetch = () => Promise.reject(new TypeError('blocked'));
    return await window.__WEBHOST_INTERNALS__.invoke('plugin:image|new', {json: 1});)");
  const std::string err = ::testing::internal::GetCapturedStderr();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  ASSERT_TRUE(result.ok) << result.error;
  std::size_t lines = 0, summed = 0;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line == "__WEBHOST_INVOKE_KEY__ expected the invoke key but received wrong") ++lines;
    // A summary line reads "... and N more refused calls". The substring starting at at + 5 begins
    // just after " and ", and stoul stops at the first non-digit, which gives N.
    if (auto at = line.find(" and ");
        at != std::string::npos && line.ends_with(" more refused calls"))
      summed += std::stoul(line.substr(at + 5));
  }
  EXPECT_GE(lines, 1u);
  // At most five printed lines per second. The seconds are whole seconds cut down by
  // duration_cast, hence the two-second slack.
  EXPECT_LE(lines, 5u * static_cast<std::size_t>(seconds + 2)) << err;
  // Printed lines plus summed counts may not exceed the calls sent. Counting fewer is allowed.
  EXPECT_LE(lines + summed, 20000u);
  EXPECT_EQ(err.find(sut_->shell->invoke_key()), std::string::npos);
}

// The UI process's peak resident memory so far, in KiB.
long peak_resident_kib() {
  // On Linux, VmHWM in /proc/self/status is the peak resident set. stol skips the spaces after the
  // label and stops at " kB". The function returns -1 when the line is not found.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

// Any top-level page can post; a page posting tens of megabytes with a wrong key costs the UI
// process no more than the text itself: over the ceiling it never leaves the page, and under it
// only the call's head is read before the call is dropped.
TEST_F(Bridge, HugeWrongKeyMessagesCostTheUiProcessLittle) {
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  const long before = peak_resident_kib();
  ::testing::internal::CaptureStderr();
  // message(n) is n + 1 empty objects, each "{}," three characters, so 20 million objects make
  // about 60 MB of text. Both messages carry a wrong key and are answered by nothing but their log
  // line.
  auto result = js(R"(
    const message = (objects) =>
      '{"cmd":"plugin:app|name","callback":1,"error":2,"__WEBHOST_INVOKE_KEY__":"wrong",' +
      '"payload":[' + '{},'.repeat(objects) + '{}]}';
    window.ipc.postMessage(message(20 * 1000 * 1000));  // 60 MB
    window.ipc.postMessage(message(5 * 1000 * 1000));   // 15 MB
    // Answered after both were handled.
    window.__kestrovaTestFetch = () => Promise.reject(new TypeError('blocked'));
    return await window.__WEBHOST_INTERNALS__.invoke('plugin:image|new', {json: 1});)");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.ok) << result.error;
  // Both readings are peaks, so this is how much higher the peak climbed while the two messages
  // were handled.
  const long grown_kib = peak_resident_kib() - before;
  std::printf("UI peak resident memory grew by %ld KiB\n", grown_kib);
  // The text's own copies (WebKit's and ours, about 70 MB here) fit under the bound; building
  // the 15 MB message whole, as the message path once did, adds about 190 MiB by itself (the
  // core bench's figure), and the 60 MB one more again.
  EXPECT_LT(grown_kib, 128 * 1024);
  EXPECT_EQ(err.find(sut_->shell->invoke_key()), std::string::npos);
}

TEST_F(Bridge, AnUnreadableMessageIsReportedOnThePageConsoleOnly) {
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  // console.error is replaced so the page's console lines can be returned. Four malformed messages
  // are posted: one with no cmd, one that is not JSON, one with no payload, and one whose options
  // is not an object. The last two carry readable callback ids but a wrong key.
  auto result = js(R"(
    window.errors = [];
    console.error = (m) => window.errors.push(m);
    window.ipc.postMessage(JSON.stringify({callback: 1, error: 2, payload: {}, __WEBHOST_INVOKE_KEY__: 'k'}));
    window.ipc.postMessage('not json');
    // Malformed messages whose ids can be read but whose key is wrong: never settled.
    const I = window.__WEBHOST_INTERNALS__;
    window.settled = 0;
    const settle = I.transformCallback(() => ++window.settled, true);
    const wrong = {cmd: 'plugin:app|name', callback: settle, error: settle, __WEBHOST_INVOKE_KEY__: 'wrong'};
    window.ipc.postMessage(JSON.stringify(wrong));
    window.ipc.postMessage(JSON.stringify({...wrong, payload: {}, options: 3}));
    // The console lines are written while each message is read: a later call's answer comes
    // after all of them.
    window.__kestrovaTestFetch = () => Promise.reject(new TypeError('blocked'));
    await I.invoke('plugin:image|new', {json: 1});
    return [window.errors, window.settled];)");
  ASSERT_TRUE(result.ok) << result.error;
  auto answer = json::parse(result.json);
  auto errors = answer[0];
  // One console line per malformed message, in the order they were posted.
  ASSERT_EQ(errors.size(), 4u) << errors;
  EXPECT_EQ(errors[0], "missing field `cmd`");
  EXPECT_NE(errors[1].get<std::string>().find("parse error"), std::string::npos);
  EXPECT_EQ(errors[2], "missing field `payload`");
  EXPECT_EQ(errors[3], "invalid type for `options`: expected an object");
  // settled is still 0, so no malformed message was answered, not even those whose callback ids
  // could be read.
  EXPECT_EQ(answer[1], 0);
}

TEST_F(Bridge, StartupScriptsDefineTheBridgeGlobals) {
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  // invoke is replaced and then deleted, yet stays the same function. The global is neither
  // writable nor configurable, and the ipc objects are frozen. A same-origin frame gets no bridge
  // globals. Two calls register four callbacks, a success one and an error one each, all distinct
  // and all removed once settled. convertFileSrc percent-encodes the path under the asset scheme,
  // or under the scheme it is given.
  auto result = js(R"(
    const I = window.__WEBHOST_INTERNALS__;
    const invoke = I.invoke;
    I.invoke = () => 'replaced';
    delete I.invoke;
    const frame = document.createElement('iframe');
    frame.src = 'webhost://localhost/frame';
    document.body.appendChild(frame);
    await new Promise((r) => frame.onload = r);
    const before = I.callbacks.size;
    const p1 = I.invoke('plugin:image|new', {json: 1});
    const p2 = I.invoke('plugin:image|new', {json: 2});
    const ids = [...I.callbacks.keys()].slice(before);
    await p1; await p2;
    const descriptor = Object.getOwnPropertyDescriptor(window, '__WEBHOST_INTERNALS__');
    return {
      labels: [I.metadata.currentWindow.label, I.metadata.currentWebview.label],
      isWebhost: window.isWebhost, frameIsWebhost: typeof frame.contentWindow.isWebhost,
      frameInternals: typeof frame.contentWindow.__WEBHOST_INTERNALS__,
      invokeKept: I.invoke === invoke,
      globalLocked: !descriptor.writable && !descriptor.configurable,
      ipcFrozen: Object.isFrozen(window.ipc) && Object.isFrozen(I.ipc),
      pattern: I.__WEBHOST_PATTERN__, patternFrozen: Object.isFrozen(I.__WEBHOST_PATTERN__),
      prototypeFrozen: Object.isFrozen(Object.prototype),
      convert: [I.convertFileSrc('/tmp/a b.png'), I.convertFileSrc('plugin:window|start_dragging', 'ipc')],
      path: I.plugins.path,
      ids: ids.length, distinct: new Set(ids).size, left: ids.filter((id) => I.callbacks.has(id)).length,
      eventInternals: typeof window.__WEBHOST_EVENT_PLUGIN_INTERNALS__.unregisterListener,
      delivery: typeof window.__internal_unstable_listeners_function_id__,
    };)");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(json::parse(result.json), json::parse(R"({
    "labels": ["main", "main"], "isWebhost": true, "frameIsWebhost": "undefined",
    "frameInternals": "undefined", "invokeKept": true, "globalLocked": true, "ipcFrozen": true,
    "pattern": {"pattern": "brownfield"}, "patternFrozen": true, "prototypeFrozen": false,
    "convert": ["asset://localhost/%2Ftmp%2Fa%20b.png", "ipc://localhost/plugin%3Awindow%7Cstart_dragging"],
    "path": {"sep": "/", "delimiter": ":"},
    "ids": 4, "distinct": 4, "left": 0, "eventInternals": "function", "delivery": "function"})"));
}

// Two live calls never share a callback id, whatever the random source gives: each gets its
// own answer, and every callback goes afterwards.
TEST_F(Bridge, LiveCallsNeverShareACallbackIdWhateverTheRandomSource) {
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  // getRandomValues is forced to give 4294967295 every time. The 50 calls need 100 callback ids, a
  // success one and an error one each, and still get 100 distinct ones: the first is 4294967295,
  // then 0 and 1 follow. After all the answers, no callback is left.
  auto result = js(R"(
    const I = window.__WEBHOST_INTERNALS__;
    crypto.getRandomValues = (array) => { array[0] = 4294967295; return array; };
    const before = I.callbacks.size;
    const calls = [];
    for (let i = 0; i < 50; ++i) calls.push(I.invoke('plugin:image|new', {json: i}));
    const ids = [...I.callbacks.keys()].slice(before);
    const answers = await Promise.all(calls);
    return [ids.length, new Set(ids).size, ids.slice(0, 3), answers.every((a, i) => a === i),
            I.callbacks.size];)");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(json::parse(result.json), json::parse("[100, 100, [4294967295, 0, 1], true, 0]"));
}

// A script that outlives its wait leaves the harness sound: its late answer lands in state of
// its own, and the next script runs as usual.
TEST_F(Bridge, AScriptThatTimesOutIsAnsweredLaterWithoutHarm) {
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  // The promise never settles on its own, so the 200 ms wait runs out and the harness gives up on
  // the script.
  auto late = run_script(sut_->view(),
                         "return await new Promise((resolve) => { window.release = resolve; });",
                         std::chrono::milliseconds(200));
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.error, "the script did not finish in time");
  // Resolving the old promise with 41 and waiting one task lets its late answer arrive before this
  // script returns. The late answer must not take this script's place.
  auto next = js("window.release(41); await new Promise((r) => setTimeout(r, 0)); return 42");
  ASSERT_TRUE(next.ok) << next.error;
  EXPECT_EQ(next.json, "42");
}

// Records the window commands that reach it; stands in for the window module, which would
// move or maximise the real window.
class WindowCommandRecorder : public CommandModule {
 public:
  // Every command is recorded, then answered with JSON null.
  bool handle(ModuleCall& call) override {
    commands.push_back(call.command);
    call.responder.respond(JsonAnswer{"null"});
    return true;
  }
  std::vector<std::string> commands;
};

// The drag-region rules, observed at the native side: the commands that reach the window
// module, and the refusals the decision sends back (moving the window has no grant).
TEST_F(Bridge, DragRegionsInvokeTheWindowCommandsByTheRules) {
  auto recorder = std::make_shared<WindowCommandRecorder>();
  sut_->shell->bridge().modules().add("window", recorder);
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  // detail is the click count and button the mouse button. A single press in a plain region asks
  // to start dragging, which is refused for want of a grant. A double press toggles maximize, and
  // a triple press does nothing. So does another button, and so does a child of a plain region. A
  // child of a "deep" region drags, but a button inside it does not unless the button is itself
  // marked. A region set to "false" does nothing.
  auto result = js(R"(
    const I = window.__WEBHOST_INTERNALS__;
    document.body.innerHTML = `
      <div id="plain" data-webhost-drag-region><span id="child">c</span></div>
      <div id="deep" data-webhost-drag-region="deep"><span id="deepchild">c</span>
        <button id="button">b</button><button id="marked" data-webhost-drag-region>m</button></div>
      <div id="off" data-webhost-drag-region="false">o</div>`;
    // The drag handler does not keep its call's promise: a promise type that notes each
    // rejection as it happens shows the refusals.
    const NativePromise = window.Promise;
    let refusals = [];
    window.Promise = class extends NativePromise {
      constructor(executor) {
        super((resolve, reject) => executor(resolve, (e) => { refusals.push(String(e)); reject(e); }));
      }
    };
    // Each press is followed by a call of its own (is_maximized) that marks where it ends:
    // calls are answered in the order they were made.
    const press = async (id, detail, button = 0) => {
      refusals = [];
      document.getElementById(id).dispatchEvent(new MouseEvent('mousedown', {bubbles: true, composed: true, detail, button}));
      await I.invoke('plugin:window|is_maximized');
      return refusals;
    };
    try {
      return [await press('plain', 1), await press('plain', 2), await press('plain', 3),
              await press('plain', 1, 2), await press('child', 1), await press('deepchild', 1),
              await press('button', 1), await press('marked', 1), await press('off', 1)];
    } finally {
      window.Promise = NativePromise;
    })");
  ASSERT_TRUE(result.ok) << result.error;
  auto outcomes = json::parse(result.json).get<std::vector<std::vector<std::string>>>();
  // The recorder sees each press's commands and then that press's is_maximized marker. So the
  // commands seen before the nth marker belong to press n. A refused start_dragging never reaches
  // the recorder and appears only among the refusals.
  std::size_t press = 0;
  for (const auto& command : recorder->commands) {
    if (command == "is_maximized")
      ++press;
    else if (press < outcomes.size())
      outcomes[press].push_back("ran " + command);
  }
  // Nine markers, one for each press, so every press was accounted for.
  EXPECT_EQ(press, 9u);
  const std::string refused = "Command plugin:window|start_dragging not allowed by ACL";
  using Outcome = std::vector<std::string>;
  EXPECT_EQ(outcomes, (std::vector<Outcome>{
                          {refused},                         // one click
                          {"ran internal_toggle_maximize"},  // two clicks
                          {},                                // three clicks
                          {},                                // another button
                          {},                                // a child of a plain region
                          {refused},                         // a child of a deep region
                          {},                                // a button in a deep region
                          {refused},                         // a marked button
                          {},                                // a region switched off
                      }));
}

TEST_F(Bridge, ZoomKeysStepAndClampTheLevelWhenSwitchedOn) {
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  PageScriptSettings settings{"main", "main", "k", "brownfield", false, true};
  // The last startup script built from these settings is the one the test runs as the zoom
  // handler.
  std::string zoom = build_startup_scripts(settings).back();
  // fetch is replaced so each call records the level in its body and never settles. Only the
  // levels sent matter here. Three steps in, ten steps out, a reset and a key without Ctrl give 3
  // + 10 + 1 = 14 levels. So each Ctrl press sends one level, even after the level stops at its
  // low end, and the key without Ctrl sends none.
  auto result = js(R"(
    window.levels = [];
    window.__kestrovaTestFetch = (url, init) => { window.levels.push(JSON.parse(init.body).value); return new Promise(() => {}); };
    )" + zoom + R"(
    const key = (k) => window.dispatchEvent(new KeyboardEvent('keydown', {key: k, ctrlKey: true}));
    key('='); key('='); key('+');
    const up = window.levels[window.levels.length - 1];
    for (let i = 0; i < 10; ++i) key('-');
    const low = window.levels[window.levels.length - 1];
    key('0');
    window.dispatchEvent(new KeyboardEvent('keydown', {key: '=', ctrlKey: false}));
    const reset = window.levels[window.levels.length - 1];
    const count = window.levels.length;
    return [Math.round(up * 100) / 100, low, reset, count];)");
  ASSERT_TRUE(result.ok) << result.error;
  // The level after three steps in is compared rounded to two decimals. Ten steps out stop at 0.2,
  // and the reset gives 1.
  EXPECT_EQ(json::parse(result.json), json::parse("[1.6, 0.2, 1, 14]"));
}

}  // namespace
}  // namespace kestrova::testing
