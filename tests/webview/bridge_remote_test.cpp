/*
 * Serves a page from a local store server, a remote origin, and checks that this page gets no
 * command through either path. Neither the ipc scheme via fetch nor the posted-message handler,
 * which invoke falls back to once __kestrovaTestFetch rejects, lets a call through. A
 * RecordingModule is registered for the whole suite and notes the page origin of each call that
 * reaches it, so an empty record shows the refusal came before dispatch. module_ is never cleared,
 * so its record holds every call the suite has let through. Further tests cover Blob bodies, a
 * page that posts and then navigates to the app's origin, and parked answers being dropped on a
 * new document commit.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/script_literal.hpp"
#include "webview_harness.hpp"

namespace kestrova::testing {
namespace {

using nlohmann::json;

// Records every call that reaches it; registered under a granted key.
class RecordingModule : public CommandModule {
 public:
  // The answer is the JSON string literal "ran", which the page receives as the string ran.
  bool handle(ModuleCall& call) override {
    seen.push_back(call.request.page_url.origin());
    call.responder.respond(JsonAnswer{"\"ran\""});
    return true;
  }
  std::vector<std::string> seen;
};

class BridgeRemote : public SharedShellTest<BridgeRemote> {
 protected:
  // The server has to exist before the shell starts, because the shell's start address is the
  // server's URL. The module is added only once the shell is running.
  static void SetUpTestSuite() {
    server_ = std::make_unique<StoreServer>();
    start(start_shell_at(server_->url()));
    module_ = std::make_shared<RecordingModule>();
    use_module(module_);
  }
  static inline std::shared_ptr<RecordingModule> module_;
};

TEST_F(BridgeRemote, TheStorePageIsRefusedEveryCommandButTheChannelFetch) {
  ASSERT_TRUE(load_and_wait(sut_->view(), server_->url()));
  auto result = js(R"(
    const I = window.__WEBHOST_INTERNALS__;
    const outcome = async (cmd, args, options) => {
      try { return ['ok', await I.invoke(cmd, args, options)]; } catch (e) { return ['error', e]; }
    };
    const viaScheme = [
      await outcome('plugin:image|new'), await outcome('plugin:window|title'),
      await outcome('plugin:event|listen', {event: 'x', target: {kind: 'Any'}, handler: 1}),
      await outcome('plugin:app|version'), await outcome('my_command'),
      await outcome('plugin:__WEBHOST_CHANNEL__|fetch', null, {headers: {'Webhost-Channel-Id': '0'}}),
    ];
    window.__kestrovaTestFetch = () => Promise.reject(new TypeError('blocked'));
    const viaMessages = [await outcome('plugin:image|new'), await outcome('plugin:app|version'),
      // A posted call carries its headers as the page wrote them (the engine strips a forged
      // Origin only from real requests): naming the program's own origin changes nothing.
      await outcome('plugin:image|new', {}, {headers: {Origin: 'webhost://localhost'}})];
    return [isWebhost, viaScheme, viaMessages];)");
  ASSERT_TRUE(result.ok) << result.error;
  // Both sides are parsed before comparing, so spacing and key order in the script's output do not
  // matter.
  EXPECT_EQ(json::parse(result.json), json::parse(R"([true, [
      ["error", "Command plugin:image|new not allowed by ACL"],
      ["error", "Command plugin:window|title not allowed by ACL"],
      ["error", "Command plugin:event|listen not allowed by ACL"],
      ["error", "Command plugin:app|version not allowed by ACL"],
      ["error", "Command my_command not allowed by ACL"],
      ["error", "data not found"]],
    [["error", "Command plugin:image|new not allowed by ACL"],
     ["error", "Command plugin:app|version not allowed by ACL"],
     ["error", "Command plugin:image|new not allowed by ACL"]]])"));
  // Not one of the calls above reached the module.
  EXPECT_TRUE(module_->seen.empty());
}

// WebKit's body reader crashes the UI process on Blob bodies; a remote page sending them gets
// an answer and the program goes on.
TEST_F(BridgeRemote, BlobBodiesFromARemotePageAreAnsweredWithoutCrashing) {
  ASSERT_TRUE(load_and_wait(sut_->view(), server_->url()));
  // Three kinds of body are sent by hand: a whole Blob, a sliced Blob and a FormData holding a
  // file.
  auto result = js(std::string(R"(
    const headers = {'Content-Type': 'application/json', 'Webhost-Callback': '1',
                     'Webhost-Error': '2', 'Webhost-Invoke-Key': )") +
                   key() + R"(};
    const form = new FormData();
    form.append('file', new Blob(['data']), 'file.txt');
    const out = [];
    for (const body of [new Blob(['{}']), new Blob(['{"a":1}']).slice(0, 3), form]) {
      const r = await fetch('ipc://localhost/plugin%3Aimage%7Cnew', {method: 'POST', body, headers});
      out.push([r.status, r.headers.get('Webhost-Response'), await r.text()]);
    }
    return out;)");
  ASSERT_TRUE(result.ok) << result.error;
  auto refused =
      json::parse(R"([200, "error", "\"Command plugin:image|new not allowed by ACL\""])");
  // All three get the same plain 200 refusal with Webhost-Response "error", and the test goes on,
  // so the UI process is still alive.
  EXPECT_EQ(json::parse(result.json), json::array({refused, refused, refused}));
  EXPECT_TRUE(module_->seen.empty());
}

// The origin is judged by the document that posted: a page that posts and navigates to the
// program's own origin in the same task stays remote.
TEST_F(BridgeRemote, APageThatPostsAndNavigatesAwayIsStillJudgedAsItself) {
  ASSERT_TRUE(load_and_wait(sut_->view(), server_->url()));
  // All twenty posts and the navigation are queued in one script run, so the page is still the
  // store's document when it posts.
  auto result = js(std::string(R"(
    for (let i = 0; i < 20; ++i) {
      window.ipc.postMessage(JSON.stringify({cmd: 'plugin:image|new', callback: 1, error: 2,
        payload: {}, options: {}, __WEBHOST_INVOKE_KEY__: )") +
                   key() + R"(}));
    }
    window.location.href = 'webhost://localhost/';
    return true;)");
  ASSERT_TRUE(result.ok) << result.error;
  // Waits until the view shows the app page and has finished loading it.
  wait_until([] {
    return std::string(webkit_web_view_get_uri(sut_->view())) == "webhost://localhost/" &&
           !webkit_web_view_is_loading(sut_->view());
  });
  // The posts went out before the navigation did, on the same connection: a call of the new
  // page is handled after them.
  auto fence = js(R"(
    window.__kestrovaTestFetch = () => Promise.reject(new TypeError('blocked'));
    return await window.__WEBHOST_INTERNALS__.invoke('plugin:image|new', {});)");
  // This call comes from the new app-origin page, so it is allowed and answered "ran".
  ASSERT_TRUE(fence.ok) << fence.error;
  EXPECT_EQ(fence.json, "\"ran\"");
  EXPECT_EQ(module_->seen, std::vector<std::string>{"webhost://localhost"})
      << ::testing::PrintToString(module_->seen);
}

// Answers parked for one document are not there for the next one.
TEST_F(BridgeRemote, ParkedAnswersAreDroppedWhenANewDocumentCommits) {
  // The answer is parked while the app page is shown. Loading the store's page then commits a new
  // document.
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  auto& parked = sut_->shell->bridge().parked_answers();
  parked.park("main", std::string("{\"secret\":1}"));
  EXPECT_EQ(parked.size("main"), 1u);
  ASSERT_TRUE(load_and_wait(sut_->view(), server_->url()));
  // The commit emptied the "main" queue.
  EXPECT_EQ(parked.size("main"), 0u);
  auto fetched = js(R"(
    try {
      return await window.__WEBHOST_INTERNALS__.invoke('plugin:__WEBHOST_CHANNEL__|fetch', null,
                                                       {headers: {'Webhost-Channel-Id': '0'}});
    } catch (e) { return e; })");
  // Id 0, where the parked answer would have been, now names nothing.
  EXPECT_EQ(fetched.json, "\"data not found\"");
}

}  // namespace
}  // namespace kestrova::testing
