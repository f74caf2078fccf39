// Figures for the core's hot paths, measured in-process on one thread:
//   app-content answers per second (path to finished answer, page decompressed afresh);
//   access decisions per second for a granted and a refused key;
//   the UI thread's time for a 15 MB wrong-key posted message, head read against whole parse;
//   the time to make the script literal of a 1 MiB JSON payload, a string and an object.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <sstream>

#include "bridge/dispatch.hpp"
#include "bridge/transport.hpp"
#include "support/script_literal.hpp"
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
  LineThrottle lines(diagnostics, "refused calls");
  DispatchContext context{{authority, build, key}, modules, lines};
  CallerIdentity caller{"main", [] { return std::string("main"); }};
  Url local = parse_url("webhost://localhost/").value();
  Url store = parse_url("https://www.kestrovastore.com/").value();
  int answered = 0;
  auto decide = [&](const Url& page, const char* command) {
    BridgeRequest request;
    request.command = command;
    request.page_url = page;
    request.invoke_key = key;
    dispatch_call(context, caller, std::move(request),
                  Responder([&](BridgeResponse) { ++answered; }));
  };
  double granted = per_second([&](int) { decide(local, "plugin:window|title"); }, 200000);
  double refused = per_second([&](int) { decide(store, "plugin:window|title"); }, 200000);
  std::printf("decisions per second, granted key:            %10.0f\n", granted);
  std::printf("decisions per second, refused key:            %10.0f\n", refused);

  // A wrong-key posted message just under the ceiling (15 MB of empty objects): what the UI
  // thread spends before the call is dropped, reading only its head, against building the
  // whole message as the message path once did.
  std::string posted =
      R"({"cmd":"plugin:app|name","callback":1,"error":2,"__WEBHOST_INVOKE_KEY__":"wrong",)"
      R"("payload":[)";
  for (int i = 0; i < 5000000; ++i) posted += "{},";
  posted += "{}]}";
  std::size_t heads = 0;
  auto peak_mib = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024;
  };
  const double before_head = peak_mib();
  const double head_per_second =
      per_second([&](int) { heads += read_posted_message_head(posted).has_value(); }, 20);
  const double after_head = peak_mib();
  const double whole_per_second =
      per_second([&](int) { heads += parse_posted_message(posted).has_value(); }, 3);
  std::printf("MiB of peak memory added by that head read:       %10.1f\n",
              after_head - before_head);
  std::printf("MiB of peak memory added by that whole parse:     %10.1f\n",
              peak_mib() - after_head);
  std::printf("ms for a 15 MB wrong-key posted message, head read:   %10.1f\n",
              1000 / head_per_second);
  std::printf("ms for a 15 MB wrong-key posted message, whole parse: %10.1f\n",
              1000 / whole_per_second);

  // An event payload or an answer of 1 MiB: its checks and escapes run on the UI thread.
  const std::string string_payload = "\"" + std::string(1 << 20, 'x') + "\"";
  const std::string object_payload = "{\"data\":" + string_payload + "}";
  std::size_t literal_bytes = 0;
  for (const auto& [name, payload] :
       {std::pair{"string", &string_payload}, std::pair{"object", &object_payload}}) {
    const double literals_per_second =
        per_second([&](int) { literal_bytes += json_text_literal(*payload).text().size(); }, 200);
    std::printf("ms for the script literal of a 1 MiB JSON %s: %10.3f\n", name,
                1000 / literals_per_second);
  }
  return bytes > 0 && answered == 400000 && heads == 23 && literal_bytes > 0 ? 0 : 1;
}
