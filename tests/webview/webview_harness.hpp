#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/launch_context.hpp"
#include "app/shell_gtk.hpp"
#include "glib/gobject_ptr.hpp"
#include "support/script_literal.hpp"

namespace kestrova::testing {

// Spins the default main context until `done` holds or the time runs out.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Loads the URI and waits for the load to finish (successfully or not).
bool load_and_wait(WebKitWebView* view, const std::string& uri);

struct ScriptResult {
  bool ok = false;
  std::string json;   // the value as JSON when ok
  std::string error;  // the exception's message otherwise
};

// A key pressed in the window, as GTK hands it to the window's handlers.
void press_key(GtkWindow* window, guint keyval, GdkModifierType modifiers = GdkModifierType(0));

// The question a dialog over `window` is asking, if one is open, and its main text.
GtkDialog* open_question(GtkWindow* window);
std::string dialog_text(GtkDialog* dialog);

// A window manager (openbox) on the test's display while it lives: maximising and full screen
// are the manager's. `started()` says whether it could be started.
class WindowManager {
 public:
  WindowManager();
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  bool started() const { return pid_ != 0; }

 private:
  GPid pid_ = 0;
};

// Evaluates the script in the page's main frame and waits for its value (promises included,
// through webkit_web_view_call_async_javascript_function).
ScriptResult run_script(WebKitWebView* view, const std::string& body,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A real shell with the given context inputs and its windows created; the test drives the
// main context itself.
struct ShellUnderTest {
  std::unique_ptr<Shell> shell;
  WebKitWebView* view() const { return WEBKIT_WEB_VIEW(shell->webview("main")); }
  GtkWindow* window() const { return shell->window("main"); }
};

// A module that counts the calls reaching it and answers each with the running count;
// registered under a granted key ("image") so that only the decision stands in its way.
class CountingModule : public CommandModule {
 public:
  bool handle(ModuleCall& call) override {
    ++calls;
    call.responder.respond(JsonAnswer{std::to_string(calls)});
    return true;
  }
  std::atomic<int> calls = 0;
};

// A TCP socket bound to a free port of 127.0.0.1, not yet listening; `port` is set to it.
int bound_loopback_socket(std::uint16_t& port);

// A loopback HTTP server standing in for the remote store: every path answers a small page,
// or the page a test gave for it. It runs on the main context.
class StoreServer {
 public:
  // On the given port of 127.0.0.1, or on a free one.
  explicit StoreServer(std::uint16_t port = 0);
  ~StoreServer();
  StoreServer(const StoreServer&) = delete;
  StoreServer& operator=(const StoreServer&) = delete;
  const std::string& url() const { return url_; }
  // Serves `html` at the path ("/hostile", say) from now on.
  void serve(const std::string& path, std::string html,
             std::vector<std::pair<std::string, std::string>> headers = {}) {
    pages_[path] = Page{std::move(html), std::move(headers)};
  }
  // Every request served, in order.
  struct Request {
    std::string method, path, cookie;
  };
  const std::vector<Request>& requests() const { return requests_; }
  std::size_t count(const std::string& method, const std::string& path) const;

 private:
  GObjectPtr<struct _SoupServer> server_;
  std::string url_;
  struct Page {
    std::string html;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  std::map<std::string, Page> pages_;
  std::vector<Request> requests_;
};

// A module that holds every call it takes until the test answers it; registered under a
// granted key so that only the decision stands in its way.
class HeldModule : public CommandModule {
 public:
  bool handle(ModuleCall& call) override {
    held.push_back(std::move(call.responder));
    return true;
  }
  std::vector<Responder> held;
};

// The bridge takes the page's fetch before any page script runs, so a test cannot replace it
// from the page. Shells started here run this first in every document: the page's fetch then
// hands each call to `window.__kestrovaTestFetch` when a test has set it (to block the scheme
// and force the message path, or to watch what is sent).
extern const char* const kTestFetchPreamble;

ShellUnderTest start_shell(ContextInputs inputs = shipped_context_inputs(), ShellHooks hooks = {});
// The same with another start address (a local page, or a loopback server as the store).
ShellUnderTest start_shell_at(const std::string& store_url, ShellHooks hooks = {});

// The fixture of a suite whose tests share one shell and, for suites with a page of their own
// store, one store server. The suite's SetUpTestSuite starts the shell through `start`; both
// are closed after the suite's last test, the shell first. (One base per suite, so that no two
// suites share what they started.)
template <class Suite>
class SharedShellTest : public ::testing::Test {
 protected:
  // Keeps the shell; waits for its first load to end unless told not to.
  static void start(ShellUnderTest sut, bool wait_for_load = true) {
    sut_ = std::make_unique<ShellUnderTest>(std::move(sut));
    if (wait_for_load) wait_until([] { return !webkit_web_view_is_loading(view()); });
  }
  static void TearDownTestSuite() {
    sut_.reset();
    server_.reset();
  }
  static WebKitWebView* view() { return sut_->view(); }
  static ScriptResult js(const std::string& body) { return run_script(view(), body); }
  // The page's answer as JSON; a script that fails fails the test.
  static nlohmann::json page(const std::string& body) {
    auto r = run_script(view(), body, std::chrono::seconds(60));
    EXPECT_TRUE(r.ok) << r.error;
    return r.ok ? nlohmann::json::parse(r.json) : nlohmann::json();
  }
  // The invoke key as a script literal, for calls written by hand.
  static std::string key() { return std::string(script_literal(sut_->shell->invoke_key()).text()); }
  // A module under a granted key ("image"), so that only the decision stands in its way.
  static void use_module(std::shared_ptr<CommandModule> module) {
    sut_->shell->bridge().modules().add("image", std::move(module));
  }

  static inline std::unique_ptr<ShellUnderTest> sut_;
  static inline std::unique_ptr<StoreServer> server_;
};

}  // namespace kestrova::testing
