// The ipc scheme's request as a page can send it (method, path, headers, body), through the
// parse and the one access decision that comes before any body is read.
#include <fuzzer/FuzzedDataProvider.h>

#include <sstream>

#include "bridge/dispatch.hpp"
#include "bridge/transport.hpp"

using namespace kestrova;

namespace {

// Every registered module name; only the channel module reads no body.
class AnyModule : public CommandModule {
 public:
  explicit AnyModule(bool reads_body) : reads_body_(reads_body) {}
  bool handle(ModuleCall&) override { return false; }
  bool takes_body(std::string_view) const override { return reads_body_; }

 private:
  bool reads_body_;
};

struct Decider {
  CommandAuthority authority = build_command_authority().value();
  BuildSettings build;
  std::string key = "KEY";
  ModuleRegistry modules;
  std::ostringstream diagnostics;
  LineThrottle lines{diagnostics, "refused calls"};
  Decider() {
    for (const char* name :
         {"path", "event", "window", "webview", "app", "resources", "image", "menu"})
      modules.add(name, std::make_shared<AnyModule>(true));
    modules.add("__WEBHOST_CHANNEL__", std::make_shared<AnyModule>(false));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Decider decider;
  FuzzedDataProvider input(data, size);
  static const char* const kNames[] = {
      "Content-Type",  "Webhost-Invoke-Key", "Origin",       "Webhost-Callback",
      "Webhost-Error", "Webhost-Channel-Id", "content-type", "X-Other"};
  SchemeRequest request;
  request.method = input.ConsumeBool() ? "POST" : input.ConsumeRandomLengthString(8);
  request.uri = "ipc://localhost/" + input.ConsumeRandomLengthString(256);
  const int headers = input.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < headers; ++i) {
    std::string name = input.ConsumeBool() ? kNames[input.ConsumeIntegralInRange(0, 7)]
                                           : input.ConsumeRandomLengthString(32);
    request.headers.append(std::move(name), input.ConsumeRandomLengthString(128));
  }
  std::string body = input.ConsumeRemainingBytesAsString();
  request.body.assign(body.begin(), body.end());

  if (auto early = answer_non_post(request.method)) {
    // The preflight is answered with 200, every other method with 405.
    if (early->status != (request.method == "OPTIONS" ? 200 : 405)) __builtin_trap();
    return 0;
  }
  auto head = parse_scheme_head(request);
  if (!head) {
    if (scheme_failure(head.error().message).status != 500) __builtin_trap();
    return 0;
  }
  DispatchContext context{
      {decider.authority, decider.build, decider.key}, decider.modules, decider.lines};
  CallerIdentity caller{"main", [] { return std::string("main"); }};
  RoutedCall decision = route_call(context, caller, head->call);
  const bool local = classify_page(head->call.page_url, decider.build).local;
  if (head->call.invoke_key != decider.key) {
    // A wrong key is dropped, whatever else the request holds.
    if (!std::holds_alternative<DropCall>(decision)) __builtin_trap();
    return 0;
  }
  if (const auto* run = std::get_if<RunCall>(&decision)) {
    const bool channel_fetch = head->call.command == kChannelFetchKey;
    // Only the program's own pages run commands; any page may make the channel fetch, and
    // that one never has its body read.
    if (!local && !channel_fetch) __builtin_trap();
    if (run->takes_body == channel_fetch) __builtin_trap();
    if (run->takes_body) (void)parse_scheme_body(*head, request.body);
  } else if (const auto* refuse = std::get_if<RefuseCall>(&decision)) {
    if (refuse->message.rfind("Command ", 0) != 0) __builtin_trap();
  } else {
    __builtin_trap();  // the key was right: never dropped
  }
  if (!decider.diagnostics.str().empty()) __builtin_trap();  // deciding writes nothing
  return 0;
}
