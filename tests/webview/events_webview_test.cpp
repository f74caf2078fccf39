/*
 * Tests the event commands through a running shell and scripts run in its own page: how listen,
 * unlisten, emit and emit_to check their arguments, which listeners each target kind reaches, and
 * how page listeners decide whether a close request closes the window. The Events fixture shares
 * one shell across its tests, reloads the page before each one and reinstalls the script helpers,
 * which file every delivered event under a name in window.got. The close and race tests start a
 * shell of their own, because each one ends with its window closed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>

#include "support/worker_pool.hpp"
#include "webview_harness.hpp"

namespace kestrova::testing {
namespace {

using nlohmann::json;

// listen files each delivery under `name`, which defaults to the target kind, and answers the id
// that listen returns; attempt turns a rejection into ['error', e], so one script can collect many
// outcomes without throwing; `window.got || {}` keeps earlier records if the helpers run twice on
// a page.
constexpr const char* kHelpers = R"(
  window.I = window.__WEBHOST_INTERNALS__;
  window.got = window.got || {};
  window.listen = async (event, target, name = target.kind) => {
    window.got[name] = window.got[name] || [];
    const handler = I.transformCallback((e) => window.got[name].push(e));
    return await I.invoke('plugin:event|listen', {event, target, handler});
  };
  window.attempt = async (cmd, args) => {
    try { return ['ok', await I.invoke(cmd, args)]; } catch (e) { return ['error', e]; }
  };)";

std::unique_ptr<ShellUnderTest> start_on_own_page() {
  // Waiting for the load to finish lets later scripts run on the loaded page rather than on the
  // one being replaced.
  auto sut = std::make_unique<ShellUnderTest>(start_shell_at("webhost://localhost/"));
  wait_until([&] { return !webkit_web_view_is_loading(sut->view()); });
  return sut;
}

class Events : public SharedShellTest<Events> {
 protected:
  static void SetUpTestSuite() { start(start_shell_at("webhost://localhost/")); }
  void SetUp() override {
    // Reloading drops the listeners and the got records left by the previous test on the shared
    // shell.
    ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
    ASSERT_TRUE(js(kHelpers).ok);
  }
  static json got() { return json::parse(js("return window.got").json); }
};

TEST_F(Events, ListenAnswersConsecutiveIdsAndChecksItsArguments) {
  auto result = js(R"(
    const a = await listen('one', {kind: 'Any'});
    const b = await listen('two', {kind: 'Any'});
    const checks = [];
    for (const event of ['a b', 'a.b', 'webhost://resize', 'заказ', ''])
      checks.push(await attempt('plugin:event|listen', {event, target: {kind: 'Any'}, handler: 1}));
    checks.push(await attempt('plugin:event|listen', {event: 'x', target: {kind: 'Tab'}, handler: 1}));
    checks.push(await attempt('plugin:event|listen', {event: 'x', target: {kind: 'Window'}, handler: 1}));
    checks.push(await attempt('plugin:event|listen', {event: 'x', target: {kind: 'Any'}, handler: -1}));
    // A member listen does not take is ignored: this is a new listener, whatever `eventId` says.
    checks.push(await attempt('plugin:event|listen', {event: 'x', target: {kind: 'Any'}, handler: 1, eventId: 123456}));
    checks.push(await attempt('plugin:event|unlisten', {event: 'x', eventId: 123456789}));
    checks.push(await attempt('plugin:event|emit', {}));
    // emit_to reads its target first, then the name.
    checks.push(await attempt('plugin:event|emit_to', {}));
    checks.push(await attempt('plugin:event|emit_to', {event: 'a b', target: {kind: 'Tab'}}));
    return [b - a, checks.map(([outcome, value]) => outcome === 'ok' ? 'ok' : value)];)");
  ASSERT_TRUE(result.ok) << result.error;
  const std::string bad_name =
      "invalid args `event` for command `listen`: Event name must include only alphanumeric "
      "characters, `-`, `/`, `:` and `_`.";
  EXPECT_EQ(json::parse(result.json), json::parse(R"([1, [)" + json(bad_name).dump() + "," +
                                                  json(bad_name).dump() + R"(, "ok", "ok", "ok",
    "invalid args `target` for command `listen`: unknown variant `Tab`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`",
    "invalid args `target` for command `listen`: missing field `label`",
    "invalid args `handler` for command `listen`: invalid value: integer `-1`, expected u32",
    "ok", "ok", "command emit missing required key event",
    "command emit_to missing required key target",
    "invalid args `target` for command `emit_to`: unknown variant `Tab`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`"]])"));
}

TEST_F(Events, AResizeReachesTheWindowsListenersWithItsSize) {
  auto ids = js(R"(
    return [await listen('webhost://resize', {kind: 'Window', label: 'main'}),
            await listen('webhost://resize', {kind: 'AnyLabel', label: 'main'}),
            await listen('webhost://resize', {kind: 'App'})];)");
  ASSERT_TRUE(ids.ok) << ids.error;
  auto window_id = json::parse(ids.json)[0];
  // Only the Window-kind listener is expected to hear the resize, and its record carries the id
  // that listen answered.
  gtk_window_resize(sut_->window(), 1200, 800);
  ASSERT_TRUE(wait_until(
      [] { return json::parse(js("return (window.got.Window || []).length").json) > 0; }));
  auto received = got();
  auto record = received["Window"].back();
  EXPECT_EQ(record["event"], "webhost://resize");
  EXPECT_EQ(record["payload"], json({{"width", 1200}, {"height", 800}}));
  EXPECT_EQ(record["id"], window_id);
  // Written as contains && non-empty, so a kind with no entry in got at all also passes.
  EXPECT_FALSE(received.contains("AnyLabel") && !received["AnyLabel"].empty());
  EXPECT_FALSE(received.contains("App") && !received["App"].empty());
  // Puts the shared window back to a fixed size for the tests that follow.
  gtk_window_resize(sut_->window(), 1440, 900);
}

TEST_F(Events, EachTargetKindHearsWhatItsFilterLetsThrough) {
  auto setup = js(R"(
    for (const event of ['note', 'webhost://drag-enter', 'webhost://focus', 'webhost://window-created']) {
      await listen(event, {kind: 'AnyLabel', label: 'main'}, 'AnyLabel');
      await listen(event, {kind: 'Webview', label: 'main'}, 'Webview');
      await listen(event, {kind: 'App'}, 'App');
      await listen(event, {kind: 'Any'}, 'Any');
    }
    await listen('fence', {kind: 'Any'}, 'Fence');
    await I.invoke('plugin:event|emit_to', {target: {kind: 'Window', label: 'main'}, event: 'note', payload: 'to window'});
    await I.invoke('plugin:event|emit_to', {target: {kind: 'App'}, event: 'note', payload: 'to app'});
    await I.invoke('plugin:event|emit', {event: 'note'});
    return true;)");
  ASSERT_TRUE(setup.ok) << setup.error;
  // The enter phase for main, with path /tmp/f at (1, 2), shows up below as the paths and position
  // payload.
  auto drag = drag_event(DragPhase::enter, "main", {"/tmp/f"}, 1, 2);
  sut_->shell->emit_shell_event(drag);
  // Filtered to the main window, so of the four kinds only Any is expected to hear focus.
  sut_->shell->emit_shell_event(
      ShellEvent{"webhost://focus", nullptr, {EventAddress::Kind::window_filter, "main"}});
  // An empty address: AnyLabel, Webview and App all hear window-created.
  sut_->shell->emit_shell_event(ShellEvent{"webhost://window-created", {{"label", "main"}}, {}});
  // Deliveries reach a page in the order of their events: once the fence is heard, every
  // delivery before it has been made.
  sut_->shell->emit_shell_event(ShellEvent{"fence", nullptr, {}});
  ASSERT_TRUE(wait_until([] { return js("return (window.got.Fence || []).length").json == "1"; }));
  auto received = got();
  // Turns each record into event=payload, so the order and contents of deliveries can be compared
  // as plain strings.
  auto heard = [&](const char* kind) {
    std::vector<std::string> out;
    for (const auto& r : received[kind])
      out.push_back(r["event"].get<std::string>() + "=" + r["payload"].dump());
    return out;
  };
  // AnyLabel on main hears the emit_to aimed at window main, while the Webview listener does not.
  EXPECT_EQ(heard("AnyLabel"),
            (std::vector<std::string>{
                "note=\"to window\"", "note=null",
                "webhost://drag-enter={\"paths\":[\"/tmp/f\"],\"position\":{\"x\":1,\"y\":2}}",
                "webhost://window-created={\"label\":\"main\"}"}));
  EXPECT_EQ(heard("Webview"),
            (std::vector<std::string>{
                "note=null",
                "webhost://drag-enter={\"paths\":[\"/tmp/f\"],\"position\":{\"x\":1,\"y\":2}}",
                "webhost://window-created={\"label\":\"main\"}"}));
  EXPECT_EQ(heard("App"),
            (std::vector<std::string>{"note=\"to app\"", "note=null",
                                      "webhost://window-created={\"label\":\"main\"}"}));
  // Any hears all six deliveries: the three notes, drag-enter, focus and window-created.
  EXPECT_EQ(heard("Any").size(), 6u);
}

TEST_F(Events, RemovedListenersOnlyWarnAndUnknownIdsAnswerNull) {
  auto result = js(R"(
    window.warnings = [];
    console.warn = (m) => window.warnings.push(String(m));
    const id = await listen('gone', {kind: 'Any'});
    window.__WEBHOST_EVENT_PLUGIN_INTERNALS__.unregisterListener('gone', id);
    const table = window.__internal_unstable_listeners_object_id__;
    const kept = Object.getOwnPropertyDescriptor(table['gone'], String(id));
    // The delivery is evaluated before the emit's own answer arrives.
    await I.invoke('plugin:event|emit', {event: 'gone', payload: 1});
    const tableDescriptor = Object.getOwnPropertyDescriptor(window, '__internal_unstable_listeners_object_id__');
    return [kept.configurable, kept.writable, kept.enumerable, Object.getPrototypeOf(table) === null,
            tableDescriptor.writable || tableDescriptor.configurable || tableDescriptor.enumerable,
            (window.got.Any || []).length, window.warnings.length,
            await I.invoke('plugin:event|unlisten', {event: 'gone', eventId: id}),
            await I.invoke('plugin:event|unlisten', {event: 'never', eventId: 4000000000})];)");
  ASSERT_TRUE(result.ok) << result.error;
  // The emit to 'gone' reaches no handler and leaves one warning. Unlisten answers null both for
  // the removed id and for 4000000000, which fits in a u32 (at most 4294967295), so it is read as
  // an unknown id rather than refused as a bad value.
  EXPECT_EQ(json::parse(result.json),
            json::parse("[true, false, false, true, false, 0, 1, null, null]"));
}

// Closing follows the listeners of the page that holds the window.
class EventsClose : public ::testing::Test {};

TEST_F(EventsClose, AListenerOnTheWindowKeepsItOpenUntilThePageIsGone) {
  auto sut = start_on_own_page();
  // Runs scripts on this test's own shell, not on the shared one.
  auto js = [&](const std::string& body) { return run_script(sut->view(), body); };
  ASSERT_TRUE(js(kHelpers).ok);
  ASSERT_TRUE(js("await listen('webhost://close-requested', {kind: 'Any'}, 'any'); "
                 "await listen('webhost://close-requested', {kind: 'Window', label: 'main'}, "
                 "'window'); return 1")
                  .ok);
  sut->shell->request_close("main");
  // The Window listener on main holds the close, so the queued delivery does not close the window.
  EXPECT_FALSE(sut->shell->deliver_queued());
  ASSERT_NE(sut->window(), nullptr);  // kept open
  ASSERT_TRUE(
      wait_until([&] { return js("return (window.got.window || []).length").json == "1"; }));
  EXPECT_EQ(json::parse(js("return window.got.window[0]").json)["event"],
            "webhost://close-requested");

  // The page that listened is replaced: its listeners go with it, and the window closes.
  ASSERT_TRUE(load_and_wait(sut->view(), "webhost://localhost/next"));
  ASSERT_TRUE(js(kHelpers).ok);
  // After the new page loads, only an Any listener is registered, and that does not hold the
  // close.
  ASSERT_TRUE(js("return await listen('webhost://close-requested', {kind: 'Any'}, 'any')").ok);
  sut->shell->request_close("main");
  EXPECT_TRUE(sut->shell->deliver_queued());  // the window went, and with it the last one
  EXPECT_EQ(sut->shell->window_count(), 0u);
}

// A listen that a commit overtakes (it was dispatched for the old page, and runs once the new
// one is there) is not added: the page that asked has gone, so it cannot keep the window open.
class EventsRace : public ::testing::Test {};

TEST_F(EventsRace, AListenOvertakenByACommitDoesNotKeepTheWindowOpen) {
  auto sut = start_on_own_page();
  auto counting = std::make_shared<CountingModule>();
  // Registers a counting module under "image", so the script can show that its second call has
  // been dispatched.
  sut->shell->bridge().modules().add("image", counting);
  auto js = [&](const std::string& body) { return run_script(sut->view(), body); };
  ASSERT_TRUE(js(kHelpers).ok);
  // Every worker waits until the new page is in: the listen stays queued meanwhile. The gate
  // is shared with the workers and opens whatever way the test ends.
  struct Gate {
    std::mutex lock;  // guards open and waiting
    std::condition_variable changed;
    bool open = false;
    std::size_t waiting = 0;
    // Sets open under the lock and notifies after unlocking, so the woken workers can take the
    // lock at once.
    void release() {
      {
        std::lock_guard guard(lock);
        open = true;
      }
      changed.notify_all();
    }
  };
  auto gate = std::make_shared<Gate>();
  struct OpensOnExit {
    std::shared_ptr<Gate> gate;
    // Releases the gate even when a failed ASSERT returns early, so the shared pool's workers are
    // not left blocked.
    ~OpensOnExit() { gate->release(); }
  } opens_on_exit{gate};
  auto& pool = WorkerPool::shared();
  for (std::size_t i = 0; i < pool.size(); ++i)
    pool.submit([gate] {
      std::unique_lock guard(gate->lock);
      // Each held worker counts itself and notifies, so the main thread can tell when the whole
      // pool is held.
      ++gate->waiting;
      gate->changed.notify_all();
      gate->changed.wait(guard, [&] { return gate->open; });
    });
  {
    std::unique_lock guard(gate->lock);
    // The script must not start until every worker is held; otherwise a free worker could run the
    // listen before the commit.
    gate->changed.wait(guard, [&] { return gate->waiting == pool.size(); });
  }
  // Posted in order: once the second call is answered, the listen has been dispatched.
  ASSERT_TRUE(js(R"(
    window.__kestrovaTestFetch = () => Promise.reject(new TypeError('blocked'));
    listen('webhost://close-requested', {kind: 'Window', label: 'main'}, 'window');
    return await I.invoke('plugin:image|new', {});)")
                  .ok);
  // One call means the image call went through, so the listen posted before it sits queued behind
  // the held workers.
  EXPECT_EQ(counting->calls, 1);
  // The next page comes from a server on the main context: the app-content scheme needs the
  // workers that are held.
  StoreServer next;
  ASSERT_TRUE(load_and_wait(sut->view(), next.url()));
  // The workers are released only after the commit, so the queued listen runs once the new page is
  // in place.
  gate->release();
  pool.drain();  // the listen has run
  sut->shell->request_close("main");
  // The overtaken listen was not added, so the close request closes the window and no windows
  // remain.
  EXPECT_TRUE(sut->shell->deliver_queued());
  EXPECT_EQ(sut->shell->window_count(), 0u);
}

}  // namespace
}  // namespace kestrova::testing
