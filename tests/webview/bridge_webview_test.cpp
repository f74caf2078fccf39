#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/arguments.hpp"
#include "webview_harness.hpp"

namespace kestrova::testing {
namespace {

using nlohmann::json;

// Answers by the payload: {"json": value}, {"jsonText": "raw json"}, {"bytes": n},
// {"error": text}. Registered under a granted key ("plugin:image|new") since only granted
// commands reach a module.
class EchoModule : public CommandModule {
 public:
  bool handle(ModuleCall& call) override {
    if (call.command != "new") return false;
    seen.push_back(call.request.page_url.origin());
    if (const auto* raw = std::get_if<RawBytes>(&call.request.body)) {
      call.responder.respond(RawAnswer{*raw});
      return true;
    }
    const json& body = std::get<json>(call.request.body);
    if (body.contains("json")) call.responder.respond(JsonAnswer{body["json"].dump()});
    else if (body.contains("jsonText")) call.responder.respond(JsonAnswer{body["jsonText"].get<std::string>()});
    else if (body.contains("bytes")) {
      RawBytes bytes(body["bytes"].get<std::size_t>());
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
      call.responder.respond(RawAnswer{std::move(bytes)});
    } else if (body.contains("error")) call.responder.respond(failure(body["error"].get<std::string>()));
    else {
      Arguments args(call);
      auto v = args.u32("needed");
      call.responder.respond(v ? JsonAnswer{std::to_string(*v)} : argument_failure(v.error()));
    }
    return true;
  }
  std::vector<std::string> seen;
};

class Bridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ContextInputs inputs;
    inputs.settings.store_url = "webhost://localhost/";
    sut_ = new ShellUnderTest(start_shell(inputs));
    echo_ = std::make_shared<EchoModule>();
    sut_->shell->bridge().modules().add("image", echo_);
    wait_until([] { return !webkit_web_view_is_loading(sut_->view()); });
  }
  static void TearDownTestSuite() {
    delete sut_;
    sut_ = nullptr;
  }
  static ScriptResult js(const std::string& body) { return run_script(sut_->view(), body); }
  static ShellUnderTest* sut_;
  static std::shared_ptr<EchoModule> echo_;
};
ShellUnderTest* Bridge::sut_ = nullptr;
std::shared_ptr<EchoModule> Bridge::echo_;

TEST_F(Bridge, SmokeInvokeResolvesWithTheAnswer) {
  auto r = js("return await window.__WEBHOST_INTERNALS__.invoke('plugin:image|new', {json: {a: 1}})");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.json, R"({"a":1})");
}

TEST_F(Bridge, SmokeBlob) {
  auto r = js(R"(
    const headers = {'Content-Type': 'application/json', 'Webhost-Callback': '1', 'Webhost-Error': '2', 'Webhost-Invoke-Key': 'x'};
    const out = [];
    for (const body of [new Blob(['{}']), new Blob(['{}']).slice(0, 1), (() => { const f = new FormData(); f.append('f', new Blob(['x']), 'x.txt'); return f; })()]) {
      try {
        const r = await fetch('ipc://localhost/plugin%3Aimage%7Cnew', {method: 'POST', body, headers});
        out.push([r.status, await r.text()]);
      } catch (e) { out.push(String(e)); }
    }
    return out;)");
  ASSERT_TRUE(r.ok) << r.error;
  std::cerr << r.json << "\n";
}

}  // namespace
}  // namespace kestrova::testing
