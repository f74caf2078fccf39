/*
 * Drives call dispatch against recording modules and checks every way a call can end: answered by
 * a module, refused with an ACL or not-found message, or dropped for a wrong invoke key. The
 * fixture builds the default authority and registers four recording modules under window, app,
 * event and the channel name. Each call gets a fresh diagnostics stream behind a LineThrottle, so
 * what it writes can be compared per call. Later tests take the path apart: route_call and decide
 * before any body is read, page classification by the app-content origin, key splitting, and how
 * allowed and denied grants combine.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "bridge/dispatch.hpp"

namespace kestrova {
namespace {

// A module that takes the commands it knows and answers with the command's name.
class RecordingModule : public CommandModule {
 public:
  explicit RecordingModule(std::vector<std::string> known) : known_(std::move(known)) {}
  // Returning false for an unknown command lets dispatch answer not found by command name, as the
  // inner_size case shows. A known command is recorded in seen and answered with its own name as a
  // JSON string.
  bool handle(ModuleCall& call) override {
    if (std::find(known_.begin(), known_.end(), call.command) == known_.end()) return false;
    seen.push_back(call.command);
    call.responder.respond(JsonAnswer{nlohmann::json(call.command).dump()});
    return true;
  }
  std::vector<std::string> seen;

 private:
  std::vector<std::string> known_;
};

// answered stays false when the responder is never called, which is how a dropped call shows up.
struct Outcome {
  bool answered = false;
  std::optional<BridgeResponse> response;
  std::string diagnostics;
};

class Decision : public testing::Test {
 protected:
  // Each test gets a fresh fixture, so every module's seen list starts empty; modules are
  // registered by bare name, without the plugin: prefix.
  Decision() : authority_(build_command_authority().value()) {
    window_ = std::make_shared<RecordingModule>(std::vector<std::string>{"title"});
    app_ = std::make_shared<RecordingModule>(std::vector<std::string>{"version"});
    channel_ = std::make_shared<RecordingModule>(std::vector<std::string>{"fetch"});
    event_ = std::make_shared<RecordingModule>(std::vector<std::string>{"listen"});
    for (auto [name, module] :
         {std::pair{"window", window_}, std::pair{"app", app_}, std::pair{"event", event_},
          std::pair{"__WEBHOST_CHANNEL__", channel_}})
      modules_.add(name, module);
  }

  // Builds a request for the page and key, then runs dispatch_call with a caller whose webview and
  // window labels are both window_label. It keeps the response if the responder is called; the
  // default invoke key equals expected_key_, so only an explicit other key is dropped.
  Outcome call(const std::string& page, const std::string& window_label, const std::string& key,
               const std::string& invoke_key = "KEY") {
    std::ostringstream diagnostics;
    LineThrottle lines(diagnostics, "refused calls");
    DispatchContext context{{authority_, build_, expected_key_}, modules_, lines};
    BridgeRequest request;
    request.command = key;
    request.page_url = parse_url(page).value();
    request.invoke_key = invoke_key;
    Outcome outcome;
    dispatch_call(context, CallerIdentity{window_label, [window_label] { return window_label; }},
                  std::move(request), Responder([&](BridgeResponse r) {
                    outcome.answered = true;
                    outcome.response = std::move(r);
                  }));
    outcome.diagnostics = diagnostics.str();
    return outcome;
  }

  CommandAuthority authority_;
  BuildSettings build_;
  std::string expected_key_ = "KEY";
  ModuleRegistry modules_;
  std::shared_ptr<RecordingModule> window_, app_, channel_, event_;
};

constexpr const char* kStore = "https://www.kestrovastore.com/cart";
constexpr const char* kLocal = "webhost://localhost/index.html";

// Store pages are refused by the ACL for every key except the channel fetch, which any page and
// any window may call. Local pages in main reach the module for granted keys. A granted key whose
// module is unregistered (tray) gives not found with only the command name. Keys absent from the
// grant table are refused, naming the whole key; this includes plugin:window alone, plugin:, an
// extra bar, and the window other. A bare my_command is refused on the store page but not found on
// a local one.
TEST_F(Decision, EveryOutcomeByPageWindowAndKey) {
  struct Case {
    const char* page;
    const char* window;
    const char* key;
    std::optional<const char*> answer;   // the success value
    std::optional<const char*> failure;  // the failure text
  } cases[] = {
      {kStore, "main", "plugin:window|title", {}, "Command plugin:window|title not allowed by ACL"},
      {kStore, "main", "plugin:event|listen", {}, "Command plugin:event|listen not allowed by ACL"},
      {kStore, "main", "plugin:app|version", {}, "Command plugin:app|version not allowed by ACL"},
      {kStore, "main", "my_command", {}, "Command my_command not allowed by ACL"},
      {kStore, "main", "plugin:__WEBHOST_CHANNEL__|fetch", "fetch", {}},
      {kLocal, "main", "plugin:__WEBHOST_CHANNEL__|fetch", "fetch", {}},
      {kLocal, "main", "plugin:window|title", "title", {}},
      {"webhost://localhost", "main", "plugin:app|version", "version", {}},
      {"webhost://localhost:8080/x", "main", "plugin:window|title", "title", {}},
      {kLocal,
       "main",
       "plugin:window|set_title",
       {},
       "Command plugin:window|set_title not allowed by ACL"},
      {kLocal, "main", "plugin:tray|set_tooltip", {}, "Command set_tooltip not found"},
      {kLocal, "main", "plugin:tray|new", {}, "Command new not found"},
      {kLocal, "main", "plugin:window", {}, "Command plugin:window not allowed by ACL"},
      {kLocal, "main", "plugin:", {}, "Command plugin: not allowed by ACL"},
      {kLocal,
       "main",
       "plugin:window|title|x",
       {},
       "Command plugin:window|title|x not allowed by ACL"},
      {kLocal,
       "other",
       "plugin:window|title",
       {},
       "Command plugin:window|title not allowed by ACL"},
      {kLocal, "other", "plugin:__WEBHOST_CHANNEL__|fetch", "fetch", {}},
      {kLocal, "main", "my_command", {}, "Command my_command not found"},
      // A granted key whose module does not take the command: not found, by command name.
      {kLocal, "main", "plugin:window|inner_size", {}, "Command inner_size not found"},
      // Look-alikes of the app-content origin are remote.
      {"https://localhost/",
       "main",
       "plugin:window|title",
       {},
       "Command plugin:window|title not allowed by ACL"},
      {"webhost://127.0.0.1/",
       "main",
       "plugin:window|title",
       {},
       "Command plugin:window|title not allowed by ACL"},
      {"webhost://localhost.evil.com/",
       "main",
       "plugin:window|title",
       {},
       "Command plugin:window|title not allowed by ACL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " " + c.window + " " + c.key);
    Outcome out = call(c.page, c.window, c.key);
    // Every case here is answered and writes no diagnostics; only the invoke-key check writes a
    // line.
    ASSERT_TRUE(out.answered);
    EXPECT_EQ(out.diagnostics, "");
    if (c.answer) {
      ASSERT_TRUE(std::holds_alternative<JsonAnswer>(*out.response));
      EXPECT_EQ(std::get<JsonAnswer>(*out.response).json, nlohmann::json(*c.answer).dump());
    } else {
      ASSERT_TRUE(std::holds_alternative<FailureAnswer>(*out.response));
      EXPECT_EQ(std::get<FailureAnswer>(*out.response).value, nlohmann::json(*c.failure));
    }
  }
  EXPECT_EQ(event_->seen.size(), 0u);  // the store's listen never reached the module
}

// A wrong or empty invoke key gets no answer at all, writes one line naming what was received, and
// the module never runs.
TEST_F(Decision, AWrongInvokeKeyOnlyWritesTheDiagnosticLine) {
  for (const char* key : {"WRONG", ""}) {
    Outcome out = call(kLocal, "main", "plugin:window|title", key);
    EXPECT_FALSE(out.answered);
    EXPECT_EQ(
        out.diagnostics,
        std::string("__WEBHOST_INVOKE_KEY__ expected the invoke key but received ") + key + "\n");
  }
  EXPECT_TRUE(window_->seen.empty());
}

// What a page sends as its key reaches standard error escaped and capped: it can neither
// forge lines nor flood the log.
TEST_F(Decision, TheReceivedKeyIsEscapedAndCappedOnStandardError) {
  struct Case {
    std::string received;
    std::string shown;
  } cases[] = {
      {"plain", "plain"},
      {"a\nFORGED LINE\r\t\x1b[31m", "a\\x0aFORGED LINE\\x0d\\x09\\x1b[31m"},
      {"back\\slash", "back\\\\slash"},
      {"caf\xC3\xA9 \xF0\x9F\x9B\x92", "caf\xC3\xA9 \xF0\x9F\x9B\x92"},
      {"bad\xFF\xC3", "bad\\xff\\xc3"},
      {"c1\xC2\x85", "c1\\xc2\\x85"},
      {"sep\xE2\x80\xA8", "sep\\u2028"},
      {std::string(199, 'k') + "\n", std::string(199, 'k') + "\\x0a"},
      {std::string(1 << 20, 'k'), std::string(200, 'k') + "... (1048376 more bytes)"},
  };
  // The cap counts received bytes: 199 k plus a newline is 200 bytes and is shown whole, while
  // 1<<20 = 1048576 bytes show their first 200 and count the other 1048376.
  for (const auto& c : cases) {
    EXPECT_EQ(printable_received_key(c.received), c.shown);
    // The same escaped text must reach the diagnostics line through dispatch, and the call must
    // stay unanswered.
    Outcome out = call(kLocal, "main", "plugin:window|title", c.received);
    EXPECT_FALSE(out.answered);
    EXPECT_EQ(out.diagnostics,
              "__WEBHOST_INVOKE_KEY__ expected the invoke key but received " + c.shown + "\n");
  }
}

// One decision before any body: it says whether the module reads one, and the channel fetch
// (which any page may make) never does.
TEST_F(Decision, SaysBeforeTheBodyWhetherTheCallRunsAndReadsOne) {
  // Headless keeps the recording behaviour but reports that it reads no body; it is added under
  // the channel name.
  class Headless : public RecordingModule {
   public:
    Headless() : RecordingModule({"fetch"}) {}
    bool takes_body(std::string_view) const override { return false; }
  };
  modules_.add("__WEBHOST_CHANNEL__", std::make_shared<Headless>());
  std::ostringstream diagnostics;
  LineThrottle lines(diagnostics, "refused calls");
  DispatchContext context{{authority_, build_, expected_key_}, modules_, lines};
  // decide_for runs route_call for caller main. It gives a RunCall carrying the command and
  // whether a body is read, a RefuseCall carrying the answer text, or a DropCall for a wrong key.
  auto decide_for = [&](const char* page, const char* key, const char* invoke_key = "KEY") {
    BridgeRequest request;
    request.command = key;
    request.page_url = parse_url(page).value();
    request.invoke_key = invoke_key;
    return route_call(context, CallerIdentity{"main", [] { return std::string("main"); }}, request);
  };
  auto store_fetch = decide_for(kStore, "plugin:__WEBHOST_CHANNEL__|fetch");
  ASSERT_TRUE(std::holds_alternative<RunCall>(store_fetch));
  EXPECT_FALSE(std::get<RunCall>(store_fetch).takes_body);
  auto local_title = decide_for(kLocal, "plugin:window|title");
  ASSERT_TRUE(std::holds_alternative<RunCall>(local_title));
  // The recording window module reports that it reads a body, and RunCall carries the bare
  // command, not the key.
  EXPECT_TRUE(std::get<RunCall>(local_title).takes_body);
  EXPECT_EQ(std::get<RunCall>(local_title).command, "title");
  EXPECT_EQ(std::get<RefuseCall>(decide_for(kStore, "plugin:window|title")).message,
            "Command plugin:window|title not allowed by ACL");
  EXPECT_EQ(std::get<RefuseCall>(decide_for(kLocal, "plugin:tray|new")).message,
            "Command new not found");
  // The decision itself knows no modules: it permits what the grants allow, by module name.
  auto tray = decide(context.access, CallerIdentity{"main", [] { return std::string("main"); }},
                     "plugin:tray|new", parse_url(kLocal).value(), "KEY");
  ASSERT_TRUE(std::holds_alternative<PermitCall>(tray));
  EXPECT_EQ(std::get<PermitCall>(tray).module, "tray");
  EXPECT_EQ(std::get<PermitCall>(tray).command, "new");
  // K is not the expected KEY, so the call is dropped.
  EXPECT_TRUE(std::holds_alternative<DropCall>(decide_for(kLocal, "plugin:window|title", "K")));
  EXPECT_TRUE(diagnostics.str().empty());  // deciding writes nothing; carrying out does
  // route_call only decides, so no module has run.
  EXPECT_TRUE(window_->seen.empty());
}

// A page counts as local only with the lowercase webhost scheme and host localhost, on any port.
// The uppercase spelling, the IPv6 loopback, other hosts and http on localhost are remote, and
// every remote origin carries its URL.
TEST_F(Decision, ClassifiesPagesByTheAppContentOrigin) {
  struct Case {
    const char* url;
    bool local;
  } cases[] = {{"webhost://localhost/index.html", true},
               {"webhost://localhost:1234", true},
               {"WEBHOST://LOCALHOST/", false},
               {"https://www.kestrovastore.com/", false},
               {"webhost://[::1]/", false},
               {"webhost://other/", false},
               {"http://localhost/", false}};
  for (const auto& c : cases) {
    PageOrigin origin = classify_page(parse_url(c.url).value(), build_);
    EXPECT_EQ(origin.local, c.local) << c.url;
    EXPECT_EQ(origin.remote_url.has_value(), !c.local) << c.url;
  }
  // A frontend location that is a URL becomes a local origin too.
  BuildSettings dev{"http://127.0.0.1:1420", {}};
  // The frontend URL must match the page's port too: 1420 is local, 1421 is not.
  EXPECT_TRUE(classify_page(parse_url("http://127.0.0.1:1420/x").value(), dev).local);
  EXPECT_FALSE(classify_page(parse_url("http://127.0.0.1:1421/x").value(), dev).local);
}

// Only the case-exact plugin: prefix makes a module key. The module runs up to the first bar and
// the command up to the next bar or the end, so plugin:a|b|c gives command b. Without a bar, the
// command is empty.
TEST(SplitCommandKey, SplitsAtTheFirstBar) {
  struct Case {
    const char* key;
    bool module;
    const char* module_name;
    const char* command;
  } cases[] = {{"plugin:window|title", true, "window", "title"},
               {"plugin:window", true, "window", ""},
               {"plugin:", true, "", ""},
               {"plugin:a|b|c", true, "a", "b"},
               {"title", false, "", "title"},
               {"Plugin:window|title", false, "", "Plugin:window|title"}};
  for (const auto& c : cases) {
    SplitKey k = split_command_key(c.key);
    EXPECT_EQ(k.is_module, c.module) << c.key;
    EXPECT_EQ(k.module, c.module_name) << c.key;
    EXPECT_EQ(k.command, c.command) << c.key;
  }
}

// Hand-made tables: key a is allowed for local pages in window main and for shop pages in webviews
// named view-*; key b is allowed locally but denied for pages on any example.com subdomain.
TEST(Grants, DeniedAndRemoteGrantsFollowTheirOriginsAndLabels) {
  auto local_main = [] {
    return CommandGrant{LocalOrigin{}, {GlobPattern::compile("main").value()}, {}, {}};
  };
  auto remote = [](const char* pattern, const char* webview) {
    return CommandGrant{RemoteOrigin{UrlPattern::compile(pattern).value()},
                        {},
                        {GlobPattern::compile(webview).value()},
                        {}};
  };
  GrantTable allowed;
  allowed["plugin:x|a"] = {local_main(), remote("https://shop.example.com/*", "view-*")};
  allowed["plugin:x|b"] = {local_main()};
  GrantTable denied;
  denied["plugin:x|b"] = {remote("https://*.example.com/*", "nothing")};
  CommandAuthority authority(build_catalogue(), allowed, denied, {}, {}, false);

  auto caller = [](std::string webview, std::string window) {
    return CallerIdentity{webview, [window] { return window; }};
  };
  PageOrigin shop{false, parse_url("https://shop.example.com/p").value()};
  PageOrigin elsewhere{false, parse_url("https://evil.example.org/p").value()};
  PageOrigin local{true, {}};

  // Remote grants check the webview label and the page URL: view-1 on the shop page passes, while
  // a webview named main or a page elsewhere fails.
  EXPECT_TRUE(resolve_grants(authority, "plugin:x|a", caller("view-1", "w"), shop).has_value());
  EXPECT_FALSE(resolve_grants(authority, "plugin:x|a", caller("main", "w"), shop).has_value());
  EXPECT_FALSE(resolve_grants(authority, "plugin:x|a", caller("view-1", "w"), elsewhere));
  // On a local page only the local grant counts, matched by the window label main.
  auto local_grants = resolve_grants(authority, "plugin:x|a", caller("v", "main"), local);
  ASSERT_TRUE(local_grants.has_value());
  EXPECT_EQ(local_grants->size(), 1u);  // only the local grant, copied
  // A denied grant refuses its key for matching origins whatever the labels, but only those.
  EXPECT_TRUE(resolve_grants(authority, "plugin:x|b", caller("v", "main"), local).has_value());
  // a.example.com falls under the deny pattern, whereas the local page above does not.
  PageOrigin denied_page{false, parse_url("https://a.example.com/").value()};
  EXPECT_FALSE(resolve_grants(authority, "plugin:x|b", caller("v", "main"), denied_page));

  // A deny entry takes away a grant the page would otherwise get: allowed without it, refused
  // with it, for the origins it names only.
  GrantTable deny_shop;
  deny_shop["plugin:x|a"] = {remote("https://shop.example.com/*", "nothing")};
  CommandAuthority without(build_catalogue(), allowed, {}, {}, {}, false);
  CommandAuthority with(build_catalogue(), allowed, deny_shop, {}, {}, false);
  EXPECT_TRUE(resolve_grants(without, "plugin:x|a", caller("view-1", "w"), shop).has_value());
  EXPECT_FALSE(resolve_grants(with, "plugin:x|a", caller("view-1", "w"), shop).has_value());
  // The deny entry names a remote origin only, so the local grant in main still holds.
  EXPECT_TRUE(resolve_grants(with, "plugin:x|a", caller("v", "main"), local).has_value());
}

}  // namespace
}  // namespace kestrova
