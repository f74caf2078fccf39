// Our side of the benchmarks: the real shell, built from the same library as the program.
//   kestrova_bench --load URL             the program with URL as its first page, run until closed
//   kestrova_bench --bridge-bench FILE    the bridge benchmark script FILE on both paths, and
//                                         event deliveries to 1, 10 and 100 listeners; prints JSON
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/launch_context.hpp"
#include "app/run.hpp"
#include "app/shell_gtk.hpp"
#include "bridge/script_literal.hpp"
#include "webview_harness.hpp"

using namespace kestrova;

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

// The UI thread's longest stall while it runs: a 10 ms GLib timer's worst lateness.
class StallMeter {
 public:
  StallMeter() {
    last_ = std::chrono::steady_clock::now();
    source_ = g_timeout_add(
        10,
        +[](gpointer self) -> gboolean {
          static_cast<StallMeter*>(self)->tick();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  ~StallMeter() { g_source_remove(source_); }
  StallMeter(const StallMeter&) = delete;
  StallMeter& operator=(const StallMeter&) = delete;
  double worst_ms() const { return worst_ms_; }

 private:
  void tick() {
    auto now = std::chrono::steady_clock::now();
    std::chrono::duration<double, std::milli> late = now - last_ - std::chrono::milliseconds(10);
    worst_ms_ = std::max(worst_ms_, late.count());
    last_ = now;
  }
  std::chrono::steady_clock::time_point last_;
  double worst_ms_ = 0;
  guint source_ = 0;
};

// The page's answer as JSON text, or an object naming the error.
std::string run_page(WebKitWebView* view, const std::string& body) {
  auto result = testing::run_script(view, body, std::chrono::minutes(5));
  return result.ok ? result.json : nlohmann::json{{"error", result.error}}.dump();
}

int bridge_bench(const char* script_file) {
  std::ifstream in(script_file);
  std::stringstream text;
  text << in.rdbuf();
  ContextInputs inputs;
  inputs.settings.store_url = "webhost://localhost/";
  testing::ShellUnderTest sut = testing::start_shell(inputs);
  auto& shell = sut.shell;
  auto* view = sut.view();
  testing::wait_until([&] { return !webkit_web_view_is_loading(view); }, std::chrono::minutes(1));
  nlohmann::json stalls;

  // A large image decoded by the real image module (before the bench module takes its place).
  {
    StallMeter meter;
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
    stalls["UI stall, image|from_bytes of 3000x3000 (ms)"] = meter.worst_ms();
  }
  shell->bridge().modules().add("image", std::make_shared<BenchModule>());

  const std::string driver = R"(
    const I = window.__WEBHOST_INTERNALS__;
    const key = )" + script_literal(shell->invoke_key()) +
                             R"(;
    const size = (v) => v === null ? 0 : v.byteLength;
    const call = (path, kind, bytes) => {
      if (path === 'scheme') return I.invoke('plugin:image|new', {kind, size: bytes}).then(size);
      // The message path as a document uses it while the scheme works: big answers are
      // parked and fetched.
      return new Promise((resolve, reject) => {
        const callback = I.transformCallback((v) => resolve(size(v)), true);
        const error = I.transformCallback(reject, true);
        window.ipc.postMessage(JSON.stringify({cmd: 'plugin:image|new', callback, error,
          payload: {kind, size: bytes}, options: {}, __WEBHOST_INVOKE_KEY__: key}));
      });
    };
    return await ()" + text.str() +
                             R"()(call, ['scheme', 'message']);)";
  nlohmann::json results;
  {
    StallMeter meter;
    results = nlohmann::json::parse(run_page(view, driver));
    stalls["UI stall, round trips and 1/16 MiB answers (ms)"] = meter.worst_ms();
  }
  // A burst: ten thousand calls in flight at once.
  {
    StallMeter meter;
    run_page(view, R"(
      const I = window.__WEBHOST_INTERNALS__;
      const calls = [];
      for (let i = 0; i < 10000; ++i) calls.push(I.invoke('plugin:image|new', {kind: 'tiny'}));
      await Promise.all(calls);
      return true;)");
    stalls["UI stall, burst of 10,000 calls (ms)"] = meter.worst_ms();
  }
  results.update(stalls);

  // Event deliveries: the shell emits, the page's listeners count.
  for (int listeners : {1, 10, 100}) {
    run_page(view,
             R"(
      window.count = 0;
      const I = window.__WEBHOST_INTERNALS__;
      for (let i = 0; i < )" +
                 std::to_string(listeners) + R"(; ++i) {
        await I.invoke('plugin:event|listen', {event: 'bench-)" +
                 std::to_string(listeners) +
                 R"(', target: {kind: 'Any'}, handler: I.transformCallback(() => ++window.count)});
      }
      return true;)");
    const int emissions = 2000;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < emissions; ++i)
      shell->events().emit(EmitFilter::to_all(), "bench-" + std::to_string(listeners), i);
    run_page(view, "while (window.count < " + std::to_string(emissions * listeners) +
                       ") await new Promise((r) => setTimeout(r, 1)); return true;");
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    results["event deliveries/s, " + std::to_string(listeners) + " listener(s)"] =
        emissions * listeners / elapsed.count();
  }
  std::printf("%s\n", results.dump().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--bridge-bench") == 0) return bridge_bench(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "--load") == 0) {
    ContextInputs inputs;
    inputs.settings.store_url = argv[2];
    argv[2] = argv[0];
    run_with_inputs(argc - 2, argv + 2, inputs);
  }
  std::fprintf(stderr, "usage: kestrova_bench --load URL | --bridge-bench FILE\n");
  return 2;
}
