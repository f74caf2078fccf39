// Figures for the core's hot paths, measured in-process on one thread:
//   app-content answers per second (path to finished answer, page decompressed afresh);
//   access decisions per second for a granted and a refused key.
#include <chrono>
#include <cstdio>
#include <sstream>

#include "access/decision.hpp"
#include "webview/app_content.hpp"

using namespace kestrova;

namespace {

template <typename Body>
double per_second(Body&& body, int iterations) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) body(i);
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return iterations / elapsed.count();
}

class AnsweringModule : public CommandModule {
 public:
  bool handle(ModuleCall& call) override {
    call.responder.respond(JsonAnswer{"null"});
    return true;
  }
};

}  // namespace

int main() {
  AssetTable table = embedded_asset_table();
  SecuritySettings security;
  std::size_t bytes = 0;
  double answers = per_second(
      [&](int i) {
        auto a = compute_app_content_answer(
            table, security, "https://www.kestrovastore.com",
            i % 2 ? "webhost://localhost/" : "webhost://localhost/a/b?c");
        bytes += a.body.size();
      },
      50000);
  std::printf("app-content answers per second (one worker):  %10.0f\n", answers);

  CommandAuthority authority = build_command_authority().value();
  BuildSettings build;
  std::string key = "KEY";
  ModuleRegistry modules;
  modules.add("window", std::make_shared<AnsweringModule>());
  std::ostringstream diagnostics;
  DecisionContext context{authority, build, key, modules, diagnostics};
  CallerIdentity caller{"main", [] { return std::string("main"); }};
  Url local = parse_url("webhost://localhost/").value();
  Url store = parse_url("https://www.kestrovastore.com/").value();
  int answered = 0;
  auto decide = [&](const Url& page, const char* command) {
    BridgeRequest request;
    request.command = command;
    request.page_url = page;
    request.invoke_key = key;
    decide_call(context, caller, std::move(request),
                Responder([&](BridgeResponse) { ++answered; }));
  };
  double granted = per_second([&](int) { decide(local, "plugin:window|title"); }, 200000);
  double refused = per_second([&](int) { decide(store, "plugin:window|title"); }, 200000);
  std::printf("decisions per second, granted key:            %10.0f\n", granted);
  std::printf("decisions per second, refused key:            %10.0f\n", refused);
  return bytes > 0 && answered == 400000 ? 0 : 1;
}
