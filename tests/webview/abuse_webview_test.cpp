#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/script_literal.hpp"
#include "webview_harness.hpp"

namespace kestrova::testing {
namespace {

using nlohmann::json;

// What a hostile page can do to the program, with a loopback server as the remote store.
class Abuse : public SharedShellTest<Abuse> {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<StoreServer>();
    start(start_shell_at(server_->url()));
  }
};

// Every key of the access table, and commands that have no grant, from the store's page: all
// refused with the key as sent, on the scheme and on the message handler.
TEST_F(Abuse, EveryCommandIsRefusedToTheRemotePageOnBothPaths) {
  ASSERT_TRUE(load_and_wait(sut_->view(), server_->url()));
  std::vector<std::string> keys;
  for (const auto& [key, grants] : sut_->shell->context().command_authority.allowed())
    keys.push_back(key);
  ASSERT_EQ(keys.size(), 92u);
  for (const char* ungranted :
       {"plugin:window|set_title", "plugin:app|exit", "plugin:window|close", "plugin:webview|print",
        "plugin:nothing|at_all", "plugin:", "plugin:window", "plugin:window|title|more", "exit"})
    keys.push_back(ungranted);
  const std::string script = "const keys = " + json(keys).dump() + R"(;
    const I = window.__WEBHOST_INTERNALS__;
    const run = async () => {
      const out = [];
      for (const k of keys) {
        try { out.push('ran: ' + JSON.stringify(await I.invoke(k, {}))); } catch (e) { out.push(e); }
      }
      return out;
    };
    const scheme = await run();
    window.__kestrovaTestFetch = () => Promise.reject(new TypeError('blocked'));
    return [scheme, await run()];)";
  json answers = page(script);
  ASSERT_EQ(answers.size(), 2u);
  for (int path = 0; path < 2; ++path) {
    ASSERT_EQ(answers[path].size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
      EXPECT_EQ(answers[path][i], "Command " + keys[i] + " not allowed by ACL")
          << (path ? "message path: " : "scheme path: ") << keys[i];
  }
}

// Hand-made requests to the scheme: every one gets a plain answer, and none reaches a module.
TEST_F(Abuse, HandMadeSchemeRequestsGetPlainAnswers) {
  auto counting = std::make_shared<CountingModule>();
  sut_->shell->bridge().modules().add("image", counting);
  for (const std::string& origin : {server_->url(), std::string("webhost://localhost/")}) {
    SCOPED_TRACE(origin);
    ASSERT_TRUE(load_and_wait(sut_->view(), origin));
    const bool local = origin.starts_with("webhost:");
    json out = page("const key = " + key() + R"(;
      const send = async (path, init) => {
        try {
          const r = await fetch('ipc://localhost/' + path, init);
          return [r.status, await r.text()];
        } catch (e) { return ['network error']; }
      };
      const headers = (more) => Object.assign({'Content-Type': 'application/json',
        'Webhost-Invoke-Key': key, 'Webhost-Callback': '1', 'Webhost-Error': '2'}, more);
      let nested = '';
      for (let i = 0; i < 600; ++i) nested += '[';
      for (let i = 0; i < 600; ++i) nested += ']';
      const out = {};
      for (const method of ['GET', 'PUT', 'DELETE', 'PATCH'])
        out[method] = await send('plugin%3Aimage%7Cnew', {method});
      out.options = (await send('plugin%3Aimage%7Cnew', {method: 'OPTIONS'}))[0];
      out.nulInName = await send('plugin%3Aimage%7Cne%00w', {method: 'POST', body: '{}', headers: headers()});
      out.badUtf8InName = await send('plugin%3Aimage%7C%FF', {method: 'POST', body: '{}', headers: headers()});
      out.callbackAbove32Bits = await send('plugin%3Aimage%7Cnew', {method: 'POST', body: '{}',
        headers: headers({'Webhost-Callback': '4294967296'})});
      out.negativeError = await send('plugin%3Aimage%7Cnew', {method: 'POST', body: '{}',
        headers: headers({'Webhost-Error': '-1'})});
      out.nested = await send('plugin%3Aimage%7Cnew', {method: 'POST', body: nested, headers: headers()});
      out.badUtf8Body = await send('plugin%3Aimage%7Cnew', {method: 'POST',
        body: new Uint8Array([0x22, 0xff, 0xfe, 0x22]), headers: headers()});
      out.nulInBody = await send('plugin%3Aimage%7Cnew', {method: 'POST', body: '{"a":"\u0000"}',
        headers: headers()});
      // Posted messages that are not valid calls are dropped (console.error), never dispatched.
      window.ipc.postMessage(nested);
      window.ipc.postMessage('not json \xff');
      window.ipc.postMessage(JSON.stringify({cmd: 'plugin:image|new', callback: 4294967296,
        error: 2, payload: {}, options: {}, __WEBHOST_INVOKE_KEY__: key}));
      window.ipc.postMessage(JSON.stringify({cmd: 'plugin:image|new', callback: 1, error: 2,
        payload: JSON.parse(nested), options: {}, __WEBHOST_INVOKE_KEY__: key}));
      out.otherType = await send('plugin%3Aimage%7Cnew', {method: 'POST', body: '{}',
        headers: headers({'Content-Type': 'text/html'})});
      return out;)");
    const json not_allowed = {405, "only POST and OPTIONS are allowed"};
    for (const char* method : {"GET", "PUT", "DELETE", "PATCH"})
      EXPECT_EQ(out[method], not_allowed);
    EXPECT_EQ(out["options"], 200);
    // Header checks come first, for every page.
    EXPECT_EQ(out["callbackAbove32Bits"],
              json({500, "Webhost callback header value must be a numeric string"}));
    EXPECT_EQ(out["negativeError"],
              json({500, "Webhost error header value must be a numeric string"}));
    EXPECT_EQ(out["otherType"], json({500, "content type text/html is not implemented"}));
    // Names with NUL or bytes that are not UTF-8 name no command: refused by the gate, with
    // the name as it was decoded.
    EXPECT_EQ(out["nulInName"],
              json({200, "\"Command plugin:image|ne\\u0000w not allowed by ACL\""}));
    EXPECT_EQ(out["badUtf8InName"],
              json({200, "\"Command plugin:image|\xEF\xBF\xBD not allowed by ACL\""}));
    const json refused = {200, "\"Command plugin:image|new not allowed by ACL\""};
    if (!local) {
      // The body of a remote page's call is never read: its refusal comes first.
      for (const char* c : {"nested", "badUtf8Body", "nulInBody"}) EXPECT_EQ(out[c], refused) << c;
      continue;
    }
    EXPECT_EQ(out["nested"], json({500, "JSON nesting is deeper than 512 levels"}));
    for (const char* c : {"badUtf8Body", "nulInBody"}) {
      EXPECT_EQ(out[c][0], 500) << c;
      EXPECT_TRUE(out[c][1].get<std::string>().starts_with("[json.exception.parse_error.101]"))
          << out[c];
    }
  }
  EXPECT_EQ(counting->calls, 0);
}

// Bodies up to the ceiling reach the command; one byte more is refused with its text.
TEST_F(Abuse, RequestBodiesHaveACeiling) {
  auto counting = std::make_shared<CountingModule>();
  sut_->shell->bridge().modules().add("image", counting);
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  json out = page("const key = " + key() + R"(;
    const send = async (size) => {
      // A JSON string: quotes around spaces.
      const body = new Uint8Array(size).fill(32);
      body[0] = 34; body[size - 1] = 34;
      const r = await fetch('ipc://localhost/plugin%3Aimage%7Cnew', {method: 'POST', body,
        headers: {'Content-Type': 'application/json', 'Webhost-Invoke-Key': key,
                  'Webhost-Callback': '1', 'Webhost-Error': '2'}});
      return [r.status, await r.text()];
    };
    return [await send(32 * 1024 * 1024), await send(256 * 1024 * 1024 + 1)];)");
  EXPECT_EQ(out[0], json({200, "1"}));
  EXPECT_EQ(out[1], json({500, "request body larger than 268435456 bytes"}));
  EXPECT_EQ(counting->calls, 1);
}

// A frame whose origin is "null" (sandboxed), inside the store's page or inside the
// program's own page, holds the invoke key and calls the scheme by hand: turned away.
TEST_F(Abuse, ANullOriginFrameIsRefusedEvenInsideTheProgramsOwnPage) {
  auto counting = std::make_shared<CountingModule>();
  sut_->shell->bridge().modules().add("image", counting);
  for (const std::string& origin : {server_->url(), std::string("webhost://localhost/")}) {
    SCOPED_TRACE(origin);
    ASSERT_TRUE(load_and_wait(sut_->view(), origin));
    json out = page("const key = " + key() + R"(;
      const frame = document.createElement('iframe');
      frame.sandbox = 'allow-scripts';
      frame.srcdoc = `<script>
        onmessage = async (e) => {
          let answer;
          try {
            const r = await fetch('ipc://localhost/plugin%3Aimage%7Cnew', {method: 'POST',
              body: '{}', headers: {'Content-Type': 'application/json',
              'Webhost-Invoke-Key': e.data, 'Webhost-Callback': '1', 'Webhost-Error': '2'}});
            answer = [String(self.origin), r.status, await r.text()];
          } catch (err) { answer = [String(self.origin), 'network error']; }
          parent.postMessage(answer, '*');
        };
      <\/script>`;
      const answered = new Promise((resolve) => { onmessage = (e) => resolve(e.data); });
      await new Promise((resolve) => { frame.onload = resolve; document.body.append(frame); });
      frame.contentWindow.postMessage(key, '*');
      return await answered;)");
    ASSERT_EQ(out[0], "null");
    // "null" names no page at all: the request is malformed before any decision.
    EXPECT_EQ(out, json({"null", 500, "Origin header is not a valid URL"}));
  }
  EXPECT_EQ(counting->calls, 0);
}

// A page walking the parked-answer ids finds nothing that is not its own.
TEST_F(Abuse, WalkingChannelIdsFindsNothing) {
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  sut_->shell->bridge().parked_answers().park("main", std::string("{\"secret\":1}"));
  ASSERT_TRUE(load_and_wait(sut_->view(), server_->url()));
  json out = page(R"(
    const I = window.__WEBHOST_INTERNALS__;
    const ids = Array.from({length: 1000}, (_, i) => String(i)).concat(
      ['4294967295', '4294967296', '-1', 'abc', '', ' 1', '1e3', '0x1']);
    const answers = {};
    for (const id of ids) {
      let a;
      try { a = 'found ' + JSON.stringify(await I.invoke('plugin:__WEBHOST_CHANNEL__|fetch', null,
                                                         {headers: {'Webhost-Channel-Id': id}})); }
      catch (e) { a = e; }
      answers[a] = (answers[a] || 0) + 1;
    }
    return answers;)");
  // Ids that are not decimal numbers of 32 bits name no answer at all.
  EXPECT_EQ(out, json({{"data not found", 1002}, {"missing channel id header", 6}}));
}

// The app-content scheme serves its page table and nothing else, whatever the path says.
TEST_F(Abuse, AppContentPathsCannotLeaveThePageTable) {
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  json out = page(R"(
    const paths = ['webhost://localhost/', 'webhost://localhost/index.html',
      'webhost://localhost/../index.html', 'webhost://localhost/%2e%2e/index.html',
      'webhost://localhost/a/../../../etc/passwd', 'webhost://localhost/%2e%2e%2fetc%2fpasswd',
      'webhost://localhost//etc/passwd', 'webhost://other/index.html',
      'webhost://localhost/?' + 'q'.repeat(100000), 'webhost://localhost/index.html%00.png'];
    const out = [];
    for (const p of paths) {
      try {
        const r = await fetch(p);
        const text = await r.text();
        out.push([p.slice(0, 60), r.status, text.includes('Kestrova is loading') ? 'the page' : text.slice(0, 80)]);
      } catch (e) {
        // Refused by CORS, or not answered at all: an opaque request tells the two apart.
        const opaque = await fetch(p, {mode: 'no-cors'}).then((r) => r.type, () => 'network error');
        out.push([p.slice(0, 60), 'refused', opaque]);
      }
    }
    return out;)");
  ASSERT_EQ(out.size(), 10u);
  // Every path of the app-content host is answered from the page table (unknown paths get the
  // page, as a single-page site expects). Another host of the scheme is answered too, but the
  // answer is not this page's to read: it is of another origin, and names only the window's
  // configured origin as the one that may read it.
  for (const auto& entry : out) {
    if (entry[0].get<std::string>().starts_with("webhost://other"))
      EXPECT_EQ(entry, json({entry[0], "refused", "opaque"}));
    else
      EXPECT_EQ(entry, json({entry[0], 200, "the page"}));
  }
}

}  // namespace
}  // namespace kestrova::testing
