#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of live heap bytes (GCC ships no header that declares it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "webview_harness.hpp"

namespace kestrova::testing {
namespace {

using nlohmann::json;

// Bytes the UI process holds on its heap now. AddressSanitizer keeps freed blocks aside for a
// while, so the process's resident size says little under it; the allocator's own count of
// live bytes does not depend on that.
long long live_heap_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
  return static_cast<long long>(mallinfo2().uordblks);
#endif
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// Answers each call with its own argument `n`, so a page can tell whose answer it got.
class EchoModule : public CommandModule {
 public:
  bool handle(ModuleCall& call) override {
    ++calls;
    const auto* body = std::get_if<json>(&call.request.body);
    call.responder.respond(JsonAnswer{body && body->contains("n") ? (*body)["n"].dump() : "null"});
    return true;
  }
  std::atomic<int> calls = 0;
};

// `count` calls fired at once. Every call must get its own answer; an answer that finds no
// callback (a second answer, or one for a call that was never made) is counted from the
// bridge's warning; the page's timer must tick while the answers come in. One more call on the
// same path, answered after the burst, fences any late answer of the burst.
std::string burst(int count) {
  return "const count = " + std::to_string(count) + R"(;
    const I = window.__WEBHOST_INTERNALS__;
    if (window.strayAnswers === undefined) {
      window.strayAnswers = 0;
      const warn = console.warn;
      console.warn = (m, ...rest) => {
        if (String(m).includes("Couldn't find callback")) ++window.strayAnswers;
        else warn(m, ...rest);
      };
    }
    const strayBefore = window.strayAnswers;
    let settled = 0, wrong = 0, failures = 0, answering = false, ticksWhileAnswering = 0;
    const timer = setInterval(() => { if (answering) ++ticksWhileAnswering; }, 5);
    const start = performance.now();
    const settle = () => { answering = ++settled < count; };
    await Promise.all(Array.from({length: count}, (_, n) =>
      I.invoke('plugin:image|new', {n}).then((answer) => { if (answer !== n) ++wrong; settle(); },
                                             () => { ++failures; settle(); })));
    const ms = performance.now() - start;
    clearInterval(timer);
    const fence = await I.invoke('plugin:image|new', {n: -1});
    return {settled, wrong, failures, ticksWhileAnswering, ms, fence,
            stray: window.strayAnswers - strayBefore, callbacksLeft: I.callbacks.size};)";
}

// A call leaked whole (its record, strings and answer) is hundreds of bytes; a leak of even
// one small string per call is over this bound.
constexpr double kMostBytesPerCall = 48;

class Load : public SharedShellTest<Load> {
 protected:
  static void SetUpTestSuite() {
    start(start_shell_at("webhost://localhost/"), /*wait_for_load=*/false);
    module_ = std::make_shared<EchoModule>();
    use_module(module_);
  }
  static void TearDownTestSuite() {
    SharedShellTest::TearDownTestSuite();
    module_.reset();
  }
  void SetUp() override { ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/")); }
  // The heap once the page and the main context have nothing left to do for earlier calls: a
  // script round trip, then every pending main-context event.
  long long settled_heap_bytes() {
    EXPECT_TRUE(run_script(sut_->view(), "return 1").ok);
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    return live_heap_bytes();
  }
  // Runs bursts of `size` until `total` calls were made; the page's own checks must hold for
  // each. Answers the growth of the UI process's heap per call.
  double bursts(const char* path, int size, int total) {
    const long long before = settled_heap_bytes();
    for (int made = 0; made < total; made += size) {
      auto result = run_script(sut_->view(), burst(size), std::chrono::seconds(120));
      EXPECT_TRUE(result.ok) << result.error;
      if (!result.ok) return 0;
      auto figures = json::parse(result.json);
      EXPECT_EQ(figures["settled"], size) << path;
      EXPECT_EQ(figures["wrong"], 0) << path;
      EXPECT_EQ(figures["failures"], 0) << path;
      EXPECT_EQ(figures["fence"], -1) << path;
      EXPECT_EQ(figures["stray"], 0) << path;  // no call was answered twice
      EXPECT_EQ(figures["callbacksLeft"], 0) << path;
      // The page's timer ran between answers: the burst did not hold the page up. On the
      // scheme path each answer is a response of its own, taken between the page's tasks; on
      // the message path the answers are paced, one evaluation in flight at a time.
      if (size >= 10000) {
        EXPECT_GT(figures["ticksWhileAnswering"].get<int>(), 0) << path;
      }
      if (made == 0) {
        std::printf("%s path: %d calls in %.0f ms, %d timer ticks while answering\n", path, size,
                    figures["ms"].get<double>(), figures["ticksWhileAnswering"].get<int>());
      }
    }
    // The engine frees some of what the calls left (the texts of posted messages, held by
    // the UI process's JavaScript heap) only when it collects its garbage, on its own
    // schedule: the heap is given until the deadline to come back under the bound. A leak
    // never does.
    long long after = settled_heap_bytes();
    wait_until(
        [&] {
          after = live_heap_bytes();
          return static_cast<double>(after - before) / total < kMostBytesPerCall;
        },
        std::chrono::seconds(30));
    const double per_call = static_cast<double>(after - before) / total;
    std::printf(
        "%s path, bursts of %d: UI heap %+.2f bytes per call over %d calls (resident %ld KiB)\n",
        path, size, per_call, total, resident_kib());
    return per_call;
  }
  void use_message_path() {
    ASSERT_TRUE(
        run_script(sut_->view(),
                   "window.__kestrovaTestFetch = () => Promise.reject(new TypeError('off')); "
                   "return 1")
            .ok);
  }
  static inline std::shared_ptr<EchoModule> module_;
};

TEST_F(Load, BurstsOfCallsAreAllAnsweredOnceAndLeaveNothingBehindOnBothPaths) {
  const int before = module_->calls;
  bursts("scheme (warm-up)", 10000, 10000);
  const double scheme_large = bursts("scheme", 10000, 20000);
  const double scheme_small = bursts("scheme", 1000, 20000);
  use_message_path();
  bursts("message (warm-up)", 10000, 10000);
  const double message_large = bursts("message", 10000, 20000);
  const double message_small = bursts("message", 1000, 20000);
  EXPECT_LT(scheme_large, kMostBytesPerCall);
  EXPECT_LT(scheme_small, kMostBytesPerCall);
  EXPECT_LT(message_large, kMostBytesPerCall);
  EXPECT_LT(message_small, kMostBytesPerCall);
  // Each call ran exactly once, fences included.
  EXPECT_EQ(module_->calls - before, 2 * (10000 + 20000 + 20000) + 2 * (1 + 2 + 20));
}

// Calls with a wrong key are dropped; their requests are ended, not kept.
TEST_F(Load, CallsWithAWrongKeyAreEndedAndLeaveNothingBehind) {
  auto wrong_keys = [&] {
    auto dropped = run_script(sut_->view(), R"(
      let ended = 0;
      await Promise.all(Array.from({length: 2000}, () =>
        fetch('ipc://localhost/plugin%3Aimage%7Cnew', {method: 'POST', body: '{}', headers: {
          'Content-Type': 'application/json', 'Webhost-Invoke-Key': 'wrong',
          'Webhost-Callback': '1', 'Webhost-Error': '2'}}).catch(() => ++ended)));
      return ended;)");
    EXPECT_TRUE(dropped.ok) << dropped.error;
    EXPECT_EQ(dropped.json, "2000");
  };
  const int calls_before = module_->calls;
  wrong_keys();  // warm-up
  const long long before = live_heap_bytes();
  for (int round = 0; round < 5; ++round) wrong_keys();
  const double per_call = static_cast<double>(live_heap_bytes() - before) / 10000;
  std::printf("wrong keys: UI heap %+.2f bytes per call over 10000 calls\n", per_call);
  EXPECT_LT(per_call, kMostBytesPerCall);
  EXPECT_EQ(module_->calls, calls_before);
}

}  // namespace
}  // namespace kestrova::testing
