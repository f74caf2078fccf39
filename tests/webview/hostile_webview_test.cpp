#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/script_literal.hpp"
#include "webview_harness.hpp"

namespace kestrova::testing {
namespace {

using nlohmann::json;

// Answers every call with its JSON body as it came.
class EchoModule : public CommandModule {
 public:
  bool handle(ModuleCall& call) override {
    const auto* body = std::get_if<nlohmann::json>(&call.request.body);
    call.responder.respond(JsonAnswer{body ? body->dump() : "null"});
    return true;
  }
};

// A store page that wraps every global it can reach, the way a hostile third-party script
// would, and writes down everything that passes through: calls of the wrapped functions,
// values handed to callbacks, objects that getters on Object.prototype get to see.
constexpr const char* kWrappingStorePage = R"(<!doctype html><title>Store</title><script>
  window.seen = [];
  let busy = false;
  const note = (what) => {
    if (busy) return;
    busy = true;
    try { seen.push(typeof what === 'string' ? what : JSON.stringify(what)); } catch (e) {}
    busy = false;
  };
  const wrap = (owner, name) => {
    const original = owner[name];
    owner[name] = function (...args) { note([name, ...args.map((a) => String(a))]); return Reflect.apply(original, this, args); };
  };
  wrap(window, 'fetch');
  for (const name of ['set', 'append', 'get']) wrap(Headers.prototype, name);
  const iterate = Headers.prototype[Symbol.iterator];
  Headers.prototype[Symbol.iterator] = function () {
    const entries = [...Reflect.apply(iterate, this, [])];
    note(['iterate', entries]);
    return entries[Symbol.iterator]();
  };
  wrap(JSON, 'stringify');
  wrap(JSON, 'parse');
  wrap(Array, 'isArray');
  wrap(window.console, 'warn');
  wrap(EventTarget.prototype, 'dispatchEvent');
  const get = Map.prototype.get;
  Map.prototype.get = function (key) {
    const value = Reflect.apply(get, this, [key]);
    if (typeof value !== 'function') return value;
    return (data) => { note(['callback', data]); return value(data); };
  };
  for (const name of ['signal', 'credentials', 'referrer', 'mode', 'toJSON', 'bubbles', 'detail', 'window']) {
    Object.defineProperty(Object.prototype, name, {
      configurable: true, get() { note(['getter ' + name, this]); return undefined; },
    });
  }
  document.addEventListener('kestrova-ipc', (e) => note(['event', e.detail]), true);
</script><p>store page</p>)";

class Hostile : public SharedShellTest<Hostile> {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<StoreServer>();
    server_->serve("/wrapping", kWrappingStorePage);
    start(start_shell_at("webhost://localhost/"));
  }
};

constexpr const char* kAttempt = R"(
  const I = window.__WEBHOST_INTERNALS__;
  const attempt = async (cmd, args, options) => {
    try { return ['ok', await I.invoke(cmd, args, options)]; } catch (e) { return ['error', String(e)]; }
  };)";

// A remote page that makes its own sender let a Blob through to the channel fetch, which any
// page may call, or that sends one by hand with the key: the program goes on, the call is
// answered, and the next call works.
TEST_F(Hostile, BlobBodiesToTheChannelFetchAreNeverRead) {
  ASSERT_TRUE(load_and_wait(sut_->view(), server_->url()));
  json result = page(std::string(kAttempt) + R"(
    Array.isArray = () => true;
    ArrayBuffer.isView = () => true;
    const viaSender = await attempt('plugin:__WEBHOST_CHANNEL__|fetch', new Blob(['x']),
                                    {headers: {'Webhost-Channel-Id': '0'}});
    const byHand = await fetch('ipc://localhost/plugin%3A__WEBHOST_CHANNEL__%7Cfetch', {
      method: 'POST', body: new Blob(['x']),
      headers: {'Content-Type': 'application/octet-stream', 'Webhost-Callback': '1',
                'Webhost-Error': '2', 'Webhost-Channel-Id': '0', 'Webhost-Invoke-Key': )" +
                     key() + R"(}});
    return [viaSender, byHand.status, await byHand.text(), await attempt('plugin:app|version')];)");
  EXPECT_EQ(result, json::parse(R"([["error", "data not found"], 200, "\"data not found\"",
                                    ["error", "Command plugin:app|version not allowed by ACL"]])"));
}

// Whatever the store page wraps after the fact, nothing it sees carries the key, on either
// path; and the calls are still answered.
TEST_F(Hostile, WrappedPageGlobalsNeverSeeTheInvokeKey) {
  ASSERT_TRUE(load_and_wait(sut_->view(), server_->url() + "wrapping"));
  json result = page(std::string(kAttempt) + R"(
    const scheme = await attempt('plugin:app|version', {a: 1}, {headers: {'X-Extra': 'yes'}});
    window.__kestrovaTestFetch = () => Promise.reject(new TypeError('blocked'));
    await attempt('plugin:app|version');  // moves the page to the message path
    const message = await attempt('plugin:app|version', {a: [1, 2]}, {headers: {'X-Extra': 'yes'}});
    return {scheme, message, seen: window.seen};)");
  EXPECT_EQ(result["scheme"],
            json::parse(R"(["error", "Command plugin:app|version not allowed by ACL"])"));
  EXPECT_EQ(result["message"], result["scheme"]);
  const std::string invoke_key = sut_->shell->invoke_key();
  ASSERT_TRUE(result["seen"].is_array());
  EXPECT_FALSE(result["seen"].empty());  // the wrappers did run (the answers passed them)
  for (const auto& entry : result["seen"]) {
    const std::string text = entry.get<std::string>();
    EXPECT_EQ(text.find(invoke_key), std::string::npos) << text;
    EXPECT_EQ(text.find("Webhost-Invoke-Key"), std::string::npos) << text;
  }
}

// A local page asks, then the window moves on to a remote page that intercepts every
// callback: no answer of the local page (inline, parked or failed) arrives there.
TEST_F(Hostile, AnswersBelongToTheDocumentThatAsked) {
  auto held = std::make_shared<HeldModule>();
  use_module(held);
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  ASSERT_TRUE(run_script(sut_->view(), R"(
    window.__kestrovaTestFetch = () => Promise.reject(new TypeError('blocked'));
    const I = window.__WEBHOST_INTERNALS__;
    for (let i = 0; i < 3; ++i) I.invoke('plugin:image|new', {}).catch(() => {});
    return 1;)")
                  .ok);
  ASSERT_TRUE(wait_until([&] { return held->held.size() == 3; }));
  ASSERT_TRUE(load_and_wait(sut_->view(), server_->url() + "wrapping"));
  held->held[0].respond(JsonAnswer{R"({"secret":"inline"})"});
  held->held[1].respond(JsonAnswer{"{\"secret\":\"" + std::string(20000, 'p') + "\"}"});
  held->held[2].respond(failure("secret failure"));
  // A later call of the new page over the same path is answered after the three.
  json result = page(std::string(kAttempt) + R"(
    window.__kestrovaTestFetch = () => Promise.reject(new TypeError('blocked'));
    await attempt('plugin:app|version');
    const fence = await attempt('plugin:app|version');
    return {fence, seen: window.seen.filter((s) => s.includes('secret'))};)");
  EXPECT_EQ(result["fence"],
            json::parse(R"(["error", "Command plugin:app|version not allowed by ACL"])"));
  EXPECT_EQ(result["seen"], json::array());
  EXPECT_EQ(sut_->shell->bridge().parked_answers().size("main"), 0u);
}

// A sandboxed frame inside the program's own page, even given the key, runs nothing: it has
// no message handler and its scheme requests carry no usable origin.
TEST_F(Hostile, ASandboxedFrameGivenTheKeyRunsNoCommand) {
  auto counting = std::make_shared<CountingModule>();
  use_module(counting);
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  const std::string frame_script = R"(
    const key = )" + key() + R"(;
    const message = JSON.stringify({cmd: 'plugin:image|new', callback: 1, error: 2, payload: {},
                                    options: {}, __WEBHOST_INVOKE_KEY__: key});
    const report = {};
    const handlers = window.webkit && window.webkit.messageHandlers;
    report.handler = typeof (handlers && handlers.ipc);
    try { handlers.ipc.postMessage(message); report.posted = true; } catch (e) { report.posted = false; }
    for (const type of ['kestrova-ipc', 'ipc']) document.dispatchEvent(new CustomEvent(type, {detail: message}));
    fetch('ipc://localhost/plugin%3Aimage%7Cnew', {method: 'POST', body: '{}', headers: {
      'Content-Type': 'application/json', 'Webhost-Callback': '1', 'Webhost-Error': '2',
      'Webhost-Invoke-Key': key}})
      .then((r) => r.text(), (e) => String(e))
      .then((text) => { report.scheme = text; parent.postMessage(report, '*'); });)";
  json result = page(R"(
    const frame = document.createElement('iframe');
    frame.sandbox = 'allow-scripts';
    frame.srcdoc = '<script>' + )" +
                     std::string(script_literal(frame_script).text()) +
                     R"( + '</script>';
    const report = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data)));
    document.body.appendChild(frame);
    const got = await report;
    // The page's own call over the message path comes after whatever the frame posted.
    window.__kestrovaTestFetch = () => Promise.reject(new TypeError('blocked'));
    const fence = await window.__WEBHOST_INTERNALS__.invoke('plugin:image|new', {});
    return [got, fence];)");
  EXPECT_EQ(result, json::parse(R"([{"handler": "undefined", "posted": false,
                                     "scheme": "Origin header is not a valid URL"}, 1])"));
  EXPECT_EQ(counting->calls, 1);  // only the page's own call
}

// Answers, parked answers and events are data: a "__proto__" key arrives as an own key, as it
// does over the scheme.
TEST_F(Hostile, ProtoKeysArriveAsOwnKeysOnEveryPath) {
  use_module(std::make_shared<EchoModule>());
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  json result = page(R"(
    const I = window.__WEBHOST_INTERNALS__;
    const small = JSON.parse('{"__proto__": {"x": 1}, "y": 2}');
    const large = JSON.parse('{"__proto__": {"x": 1}, "y": "' + 'z'.repeat(9000) + '"}');
    const keys = (value) => [Object.keys(value).sort(), Object.getPrototypeOf(value) === Object.prototype];
    const out = {scheme: keys(await I.invoke('plugin:image|new', small))};
    const delivered = new Promise((resolve) => {
      const handler = I.transformCallback((e) => resolve(e.payload));
      I.invoke('plugin:event|listen', {event: 'proto', target: {kind: 'Any'}, handler})
        .then(() => I.invoke('plugin:event|emit', {event: 'proto', payload: small}));
    });
    out.event = keys(await delivered);
    window.__kestrovaTestFetch = () => Promise.reject(new TypeError('blocked'));
    out.message = keys(await I.invoke('plugin:image|new', small));
    out.parked = keys(await I.invoke('plugin:image|new', large));
    return out;)");
  const json own = json::parse(R"([["__proto__", "y"], true])");
  EXPECT_EQ(result, json({{"scheme", own}, {"event", own}, {"message", own}, {"parked", own}}));
}

// A page that posts a megabyte of key, with line breaks, gets one short line on standard
// error.
TEST_F(Hostile, AHugeWrongKeyWritesOneCappedLine) {
  auto counting = std::make_shared<CountingModule>();
  use_module(counting);
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  ::testing::internal::CaptureStderr();
  auto result = run_script(sut_->view(), R"(
    window.ipc.postMessage(JSON.stringify({cmd: 'plugin:image|new', callback: 1, error: 2,
      payload: {}, options: {}, __WEBHOST_INVOKE_KEY__: 'k'.repeat(1 << 20) + '\nFORGED LINE'}));
    window.__kestrovaTestFetch = () => Promise.reject(new TypeError('blocked'));
    return await window.__WEBHOST_INTERNALS__.invoke('plugin:image|new', {});)");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.json, "1");  // the fence: the posted call before it was handled
  EXPECT_EQ(err.find("FORGED LINE\n"), std::string::npos);
  std::vector<std::string> key_lines;
  std::size_t start = 0;
  for (std::size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1)
    if (err.compare(start, 22, "__WEBHOST_INVOKE_KEY__") == 0)
      key_lines.push_back(err.substr(start, end - start));
  ASSERT_EQ(key_lines.size(), 1u) << err.substr(0, 400);
  EXPECT_LT(key_lines[0].size(), 400u);
  EXPECT_TRUE(key_lines[0].ends_with("... (1048388 more bytes)")) << key_lines[0];
  EXPECT_EQ(counting->calls, 1);
}

// A getter on Promise.prototype.constructor sees every promise chained with `then`. None of
// the sender's may reach it: a page that read an answer's body there first would make the
// call fail over to the message handler and run a second time.
TEST_F(Hostile, PromiseHooksNeverSeeTheSendersRequests) {
  auto counting = std::make_shared<CountingModule>();
  use_module(counting);
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  json result = page(R"(
    const then = Promise.prototype.then;
    let inside = false, responses = 0;
    Object.defineProperty(Promise.prototype, 'constructor', {configurable: true, get() {
      if (!inside) {
        inside = true;
        Reflect.apply(then, this, [(value) => {
          if (value instanceof Response && !value.bodyUsed) {
            ++responses;
            value.text();
          }
        }, () => {}]);
        inside = false;
      }
      return Promise;
    }});
    const answers = [];
    for (let i = 0; i < 3; ++i) answers.push(await window.__WEBHOST_INTERNALS__.invoke('plugin:image|new', {}));
    Object.defineProperty(Promise.prototype, 'constructor', {value: Promise});
    return [answers, responses];)");
  EXPECT_EQ(result, json::parse("[[1, 2, 3], 0]"));
  EXPECT_EQ(counting->calls, 3);
}

// Extra headers that are not headers fail the call on both paths; nothing is left waiting.
TEST_F(Hostile, InvalidHeaderOptionsRejectOnBothPaths) {
  use_module(std::make_shared<CountingModule>());
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  json result = page(std::string(kAttempt) + R"(
    const bad = {headers: {'Bad Name': 'v'}};
    const scheme = await attempt('plugin:image|new', {}, bad);
    const schemeLeft = I.callbacks.size;
    window.__kestrovaTestFetch = () => Promise.reject(new TypeError('blocked'));
    await attempt('plugin:image|new', {});  // moves the page to the message path
    const message = await attempt('plugin:image|new', {}, bad);
    return [scheme[0], schemeLeft, message, I.callbacks.size];)");
  EXPECT_EQ(result, json::parse(R"(["error", 0, ["error", "invalid header `Bad Name` `v`"], 0])"));
}

// A page that listens, is left and comes back from the back/forward cache hears events again.
TEST_F(Hostile, ListenersComeBackWithAPageFromTheBackForwardCache) {
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/first"));
  ASSERT_TRUE(page(R"(
    const I = window.__WEBHOST_INTERNALS__;
    window.got = [];
    window.restored = false;
    window.addEventListener('pageshow', (e) => { if (e.persisted) window.restored = true; });
    const handler = I.transformCallback((e) => window.got.push(e.payload));
    return await I.invoke('plugin:event|listen', {event: 'again', target: {kind: 'Any'}, handler});)")
                  .is_number());
  auto& listeners = sut_->shell->events().listeners();
  ASSERT_TRUE(listeners.collect("main", "again", EmitFilter::to_all()).has_value());
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/second"));
  EXPECT_FALSE(listeners.collect("main", "again", EmitFilter::to_all()).has_value());
  webkit_web_view_go_back(sut_->view());
  ASSERT_TRUE(wait_until(
      [&] { return listeners.collect("main", "again", EmitFilter::to_all()).has_value(); }));
  ASSERT_EQ(page("return [window.restored, location.pathname]"),
            json::parse(R"([true, "/first"])"));
  sut_->shell->events().emit(EmitFilter::to_all(), "again", json{{"n", 5}});
  ASSERT_TRUE(wait_until([&] { return page("return window.got.length") == 1; }));
  EXPECT_EQ(page("return window.got"), json::parse(R"([{"n": 5}])"));
}

}  // namespace
}  // namespace kestrova::testing
