// The ipc scheme's request parse: method, path, headers and body as a page can send them.
#include <fuzzer/FuzzedDataProvider.h>

#include "bridge/transport.hpp"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
  auto whole = parse_scheme_request(request);
  // Two steps give the same outcome as one.
  auto head = parse_scheme_head(request);
  if (head) {
    auto body_ok = parse_scheme_body(*head, request.body);
    if (body_ok.has_value() != whole.has_value()) __builtin_trap();
    if (whole && head->call.command != whole->command) __builtin_trap();
  } else if (whole) {
    __builtin_trap();
  }
  if (!whole) {
    SchemeResponse failure = scheme_failure(whole.error().message);
    if (failure.status != 500) __builtin_trap();
  }
  return 0;
}
