#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "bridge/script_literal.hpp"
#include "webview_harness.hpp"

namespace kestrova::testing {
namespace {

using nlohmann::json;

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// Ten thousand calls fired at once on each path: every one is answered exactly once, the page
// stays responsive, and the UI process gives its memory back.
TEST(Load, BurstsOfCallsAreAllAnsweredOnceOnBothPaths) {
  ShellUnderTest sut = start_shell_at("webhost://localhost/");
  auto module = std::make_shared<CountingModule>();
  sut.shell->bridge().modules().add("image", module);
  ASSERT_TRUE(wait_until([&] { return !webkit_web_view_is_loading(sut.view()); }));
  const std::string burst = R"(
    const I = window.__WEBHOST_INTERNALS__;
    let ticks = 0, answers = 0, failures = 0;
    const timer = setInterval(() => ++ticks, 10);
    const start = performance.now();
    await Promise.all(Array.from({length: 10000}, () =>
      I.invoke('plugin:image|new', {}).then(() => ++answers, () => ++failures)));
    const ms = performance.now() - start;
    await new Promise((r) => setTimeout(r, 200));  // late or second answers would show here
    clearInterval(timer);
    return {answers, failures, ticks, ms, callbacksLeft: I.callbacks.size};)";

  // A first burst warms caches up; memory is compared from there.
  ASSERT_TRUE(run_script(sut.view(), burst, std::chrono::seconds(120)).ok);
  const long before = resident_kib();
  module->calls = 0;
  for (const char* path : {"scheme", "message"}) {
    if (std::string(path) == "message") {
      ASSERT_TRUE(
          run_script(
              sut.view(),
              "window.__kestrovaTestFetch = () => Promise.reject(new TypeError('off')); return 1")
              .ok);
    }
    auto result = run_script(sut.view(), burst, std::chrono::seconds(120));
    ASSERT_TRUE(result.ok) << result.error;
    auto figures = json::parse(result.json);
    std::printf("%s path: 10000 calls in %.0f ms, %d timer ticks\n", path,
                figures["ms"].get<double>(), figures["ticks"].get<int>());
    EXPECT_EQ(figures["answers"], 10000) << path;
    EXPECT_EQ(figures["failures"], 0) << path;
    EXPECT_EQ(figures["callbacksLeft"], 0) << path;
    EXPECT_GT(figures["ticks"].get<int>(), 0) << path;  // the page kept running meanwhile
  }
  EXPECT_EQ(module->calls, 20000);  // exactly once each

  // Calls with a wrong key are dropped; their requests are ended, not kept.
  ASSERT_TRUE(load_and_wait(sut.view(), "webhost://localhost/"));
  auto dropped = run_script(sut.view(), R"(
    let ended = 0;
    await Promise.all(Array.from({length: 2000}, () =>
      fetch('ipc://localhost/plugin%3Aimage%7Cnew', {method: 'POST', body: '{}', headers: {
        'Content-Type': 'application/json', 'Webhost-Invoke-Key': 'wrong',
        'Webhost-Callback': '1', 'Webhost-Error': '2'}}).catch(() => ++ended)));
    return ended;)");
  ASSERT_TRUE(dropped.ok) << dropped.error;
  EXPECT_EQ(dropped.json, "2000");
  wait_until([] { return false; }, std::chrono::milliseconds(500));
  const long after = resident_kib();
  std::printf("UI process resident size: %ld KiB after warm-up, %ld KiB after the bursts\n", before,
              after);
  EXPECT_LT(after - before, 16 * 1024);
}

}  // namespace
}  // namespace kestrova::testing
