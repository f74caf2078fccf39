// Our side of the benchmarks: the real shell, built from the same library as the program.
//   kestrova_bench --load URL                  the program with URL as its first page, run until
//                                              closed
//   kestrova_bench --bridge FILE goals|sweep   the bridge benchmark script FILE in that mode on
//                                              both paths; "goals" adds the UI thread's stalls
//                                              and event deliveries; prints JSON
//   kestrova_bench --bridge FILE page-side     only the page side's figures (invoke against a
//                                              hand-made fetch, preflights per 1,000 calls)
//   kestrova_bench --long-session FILE URL     navigations over URL's heavy pages, then calls
//                                              from the program's own page, stopping at each
//                                              memory point (see bench_protocol.hpp)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/launch_context.hpp"
#include "app/run.hpp"
#include "app/shell_gtk.hpp"
#include "bench_protocol.hpp"
#include "support/script_literal.hpp"
#include "webview_harness.hpp"

using namespace kestrova;
// The in-process tests' harness (GoogleTest has a `testing` of its own).
namespace harness = kestrova::testing;

namespace {

// Answers "tiny" with null and "large" with that many raw bytes.
class BenchModule : public CommandModule {
 public:
  bool handle(ModuleCall& call) override {
    const auto& body = std::get<nlohmann::json>(call.request.body);
    if (body.value("kind", "") == "large")
      call.responder.respond(RawAnswer{RawBytes(body.value("size", 0u), 'x')});
    else
      call.responder.respond(JsonAnswer{"null"});
    return true;
  }
};

// The shell as the program starts it: no test script in its pages.
harness::ShellUnderTest start_bench_shell(const std::string& store_url) {
  static int argc = 1;
  static char arg0[] = "kestrova-bench";
  static char* args[] = {arg0, nullptr};
  static char** argv = args;
  ContextInputs inputs;
  inputs.settings.store_url = store_url;
  auto context = build_launch_context(embedded_asset_table(), inputs);
  auto builder = ApplicationBuilder::create();
  harness::ShellUnderTest sut{
      Shell::start(std::move(*builder), std::move(*context), &argc, &argv, ShellHooks{})};
  sut.shell->create_windows();
  harness::wait_until([&] { return !webkit_web_view_is_loading(sut.view()); },
                      std::chrono::minutes(1));
  return sut;
}

std::string read_file(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The page's answer as JSON, or an object naming the error.
nlohmann::json run_page(WebKitWebView* view, const std::string& body) {
  auto result = harness::run_script(view, body, std::chrono::minutes(5));
  if (!result.ok) return nlohmann::json{{"error", result.error}};
  return nlohmann::json::parse(result.json);
}

// The benchmark script's `call` on our two paths: the scheme as the bridge sends it, and the
// message path as a document uses it once the scheme has failed (big answers are parked and
// fetched).
std::string driver(const Shell& shell, const std::string& script, const std::string& mode,
                   int count = 0) {
  return R"(
    const I = window.__WEBHOST_INTERNALS__;
    const key = )" +
         std::string(script_literal(shell.invoke_key()).text()) + R"(;
    const size = (v) => v === null ? 0 : v.byteLength;
    const call = (path, kind, bytes) => {
      if (path === 'scheme') return I.invoke('plugin:image|new', {kind, size: bytes}).then(size);
      return new Promise((resolve, reject) => {
        const callback = I.transformCallback((v) => resolve(size(v)), true);
        const error = I.transformCallback(reject, true);
        window.ipc.postMessage(JSON.stringify({cmd: 'plugin:image|new', callback, error,
          payload: {kind, size: bytes}, options: {}, __WEBHOST_INVOKE_KEY__: key}));
      });
    };
    return await ()" +
         script + ")(call, ['scheme', 'message'], " + std::string(script_literal(mode).text()) +
         ", " + std::to_string(count) + ");";
}

// What the page side of a scheme call costs: `invoke` against a fetch written by hand for the
// same request (body, four headers, answer read by its headers) from the same page, in
// alternating runs; and how many preflights the scheme sees for a thousand calls.
nlohmann::json page_side_figures(Shell& shell, WebKitWebView* view) {
  const std::size_t preflights_before = shell.bridge().preflights_answered();
  run_page(view, R"(
    const I = window.__WEBHOST_INTERNALS__;
    for (let i = 0; i < 1000; ++i) await I.invoke('plugin:image|new', {kind: 'tiny'});
    return true;)");
  nlohmann::json figures = run_page(view, R"(
    const I = window.__WEBHOST_INTERNALS__;
    const key = )" + std::string(script_literal(shell.invoke_key()).text()) +
                                              R"(;
    const url = 'ipc://localhost/' + encodeURIComponent('plugin:image|new');
    const byHand = async () => {
      const response = await fetch(url, {method: 'POST', body: JSON.stringify({kind: 'tiny'}),
        headers: {'Content-Type': 'application/json', 'Webhost-Callback': '1',
                  'Webhost-Error': '2', 'Webhost-Invoke-Key': key}});
      const ok = response.headers.get('Webhost-Response') === 'ok';
      response.headers.get('Content-Type');
      const value = await response.json();
      return ok ? value : Promise.reject(value);
    };
    const byInvoke = () => I.invoke('plugin:image|new', {kind: 'tiny'});
    const timed = async (call, n) => {
      const start = performance.now();
      for (let i = 0; i < n; ++i) await call();
      return performance.now() - start;
    };
    for (let i = 0; i < 200; ++i) { await byHand(); await byInvoke(); }
    // Blocks of 50 calls alternate, so both see the same machine; each ratio is over 20 blocks
    // of each.
    const ratios = [];
    for (let run = 0; run < 7; ++run) {
      let invokeMs = 0, handMs = 0;
      for (let block = 0; block < 20; ++block) {
        invokeMs += await timed(byInvoke, 50);
        handMs += await timed(byHand, 50);
      }
      ratios.push(handMs / invokeMs);
    }
    ratios.sort((a, b) => a - b);
    return {'invoke ÷ hand-made fetch, tiny calls': ratios[3]};)");
  figures["OPTIONS per 1,000 scheme calls"] =
      shell.bridge().preflights_answered() - preflights_before;
  return figures;
}

// Stalls, round trips and answers, and event deliveries.
nlohmann::json goals(harness::ShellUnderTest& sut, const std::string& script) {
  auto& shell = *sut.shell;
  auto* view = sut.view();
  nlohmann::json results;

  // A large image decoded by the real image module (before the bench module takes its place).
  {
    bench::StallMeter meter;
    run_page(view, R"(
      const canvas = document.createElement('canvas');
      canvas.width = 3000;
      canvas.height = 3000;
      const context = canvas.getContext('2d');
      context.fillStyle = '#3a7';
      context.fillRect(0, 0, 3000, 3000);
      const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
      const bytes = Array.from(new Uint8Array(await blob.arrayBuffer()));
      return await window.__WEBHOST_INTERNALS__.invoke('plugin:image|from_bytes', {bytes});)");
    results["UI stall, image|from_bytes of 3000x3000 (ms)"] = meter.worst_ms();
  }
  shell.bridge().modules().add("image", std::make_shared<BenchModule>());

  results.update(run_page(view, driver(shell, script, "goals")));
  results.update(page_side_figures(shell, view));
  {
    bench::StallMeter meter;
    run_page(view, R"(
      const I = window.__WEBHOST_INTERNALS__;
      for (let i = 0; i < 8; ++i) await I.invoke('plugin:image|new', {kind: 'large', size: 16 << 20});
      return true;)");
    results["UI stall, 16 MiB answers (ms)"] = meter.worst_ms();
  }
  // A burst of 10,000 calls on each path: the answers' work must leave the UI thread room.
  for (const std::string path : {"scheme", "message"}) {
    bench::StallMeter meter;
    run_page(view, driver(shell, R"((async function (call, paths, mode) {
      const calls = [];
      for (let i = 0; i < 10000; ++i) calls.push(call(mode, 'tiny', 0));
      await Promise.all(calls);
      return true;
    }))",
                          path));
    results["UI stall, " + path + " burst of 10,000 calls (ms)"] = meter.worst_ms();
  }

  // Event deliveries: the shell emits, the page's listeners count what arrives.
  auto deliveries_per_second = [&](const std::string& event, int listeners, int emissions,
                                   const nlohmann::json& payload) {
    run_page(view,
             "window.count = 0; const I = window.__WEBHOST_INTERNALS__;"
             "for (let i = 0; i < " +
                 std::to_string(listeners) +
                 "; ++i) await I.invoke('plugin:event|listen', {event: " +
                 std::string(script_literal(event).text()) +
                 ", target: {kind: 'Any'}, handler: I.transformCallback(() => "
                 "++window.count)}); return true;");
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < emissions; ++i) shell.events().emit(EmitFilter::to_all(), event, payload);
    run_page(view, "while (window.count < " + std::to_string(emissions * listeners) +
                       ") await new Promise((r) => setTimeout(r, 1)); return true;");
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return emissions * listeners / elapsed.count();
  };
  for (int listeners : {1, 10, 100}) {
    results["event deliveries/s, " + std::to_string(listeners) + " listener(s)"] =
        deliveries_per_second("bench-" + std::to_string(listeners), listeners, 2000, 0);
  }
  for (std::size_t size = 16; size <= (1u << 20); size *= 16) {
    const int emissions = static_cast<int>(std::clamp<std::size_t>((64u << 20) / size, 20, 2000));
    results["event deliveries/s, " + std::to_string(size) + " B payload"] = deliveries_per_second(
        "bench-size-" + std::to_string(size), 1, emissions, std::string(size, 'x'));
  }
  return results;
}

int bridge(const char* script_file, const std::string& mode) {
  auto sut = start_bench_shell("webhost://localhost/");
  nlohmann::json results;
  if (mode == "goals") {
    results = goals(sut, read_file(script_file));
  } else if (mode == "page-side") {
    sut.shell->bridge().modules().add("image", std::make_shared<BenchModule>());
    results = page_side_figures(*sut.shell, sut.view());
  } else {
    sut.shell->bridge().modules().add("image", std::make_shared<BenchModule>());
    results = run_page(sut.view(), driver(*sut.shell, read_file(script_file), mode));
  }
  std::printf("%s\n", results.dump().c_str());
  return results.contains("error") ? 1 : 0;
}

int long_session(const char* script_file, const std::string& base) {
  auto sut = start_bench_shell(base);
  auto* view = sut.view();
  bench::memory_point("navigations 0");
  for (int n = 1; n <= bench::kNavigations; ++n) {
    harness::load_and_wait(view, bench::heavy_page(base, n));
    if (n % bench::kNavigationsPerPoint == 0)
      bench::memory_point("navigations " + std::to_string(n));
  }
  sut.shell->bridge().modules().add("image", std::make_shared<BenchModule>());
  harness::load_and_wait(view, "webhost://localhost/");
  const std::string script = read_file(script_file);
  bench::memory_point("calls 0");
  for (int n = bench::kCallsPerPoint; n <= bench::kCalls; n += bench::kCallsPerPoint) {
    auto done = run_page(view, driver(*sut.shell, script, "calls", bench::kCallsPerPoint));
    if (done.contains("error")) {
      std::fprintf(stderr, "calls failed: %s\n", done.dump().c_str());
      return 1;
    }
    bench::memory_point("calls " + std::to_string(n));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--bridge") == 0) return bridge(argv[2], argv[3]);
  if (argc >= 4 && std::strcmp(argv[1], "--long-session") == 0)
    return long_session(argv[2], argv[3]);
  if (argc >= 3 && std::strcmp(argv[1], "--load") == 0) {
    ContextInputs inputs;
    inputs.settings.store_url = argv[2];
    argv[2] = argv[0];
    run_with_inputs(argc - 2, argv + 2, inputs);
  }
  std::fprintf(stderr,
               "usage: kestrova_bench --load URL | --bridge FILE goals|sweep|page-side |"
               " --long-session FILE URL\n");
  return 2;
}
