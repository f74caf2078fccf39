#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "webview/webview_gtk.hpp"
#include "webview_harness.hpp"

namespace kestrova::testing {
namespace {

using nlohmann::json;

// A port of 127.0.0.1 that nothing listens on (it was free a moment ago).
std::uint16_t closed_port() {
  std::uint16_t port = 0;
  close(bound_loopback_socket(port));
  return port;
}

class LoadFailure : public SharedShellTest<LoadFailure> {
 protected:
  static void SetUpTestSuite() { start(start_shell_at("webhost://localhost/")); }
  // The page's answer, or the script's error as a string (some tests expect one).
  static json page(const std::string& body) {
    auto result = run_script(view(), body);
    return result.ok ? json::parse(result.json) : json("error: " + result.error);
  }
  // The failure page's heading, once it shows; empty until then.
  static std::string heading() {
    return page(
               "const h = document.querySelector('h1'); "
               "return document.querySelector('main > button') && h ? h.textContent : ''")
        .get<std::string>();
  }
};

TEST_F(LoadFailure, AStoreThatCannotBeReachedGetsTheProgramsPageAndOpensByItselfWhenBack) {
  const std::uint16_t port = closed_port();
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(view());
  const guint entries_before = webkit_back_forward_list_get_length(history);
  webkit_web_view_load_uri(view(), address.c_str());
  ASSERT_TRUE(wait_until([] { return !heading().empty(); }))
      << page("return document.body.innerText");
  const std::string shown = heading();
  // The shell's store is the program's own page: the failed address is another site's, named
  // by its host.
  EXPECT_TRUE(shown == "127.0.0.1:" + std::to_string(port) + " cannot be reached" ||
              shown == "No network connection")
      << shown;
  // The page stands in for the failed address: it is of that origin, not the program's own,
  // and it takes one history entry, the failed address's.
  EXPECT_EQ(page("return location.href"), address);
  EXPECT_EQ(page("return document.body.innerText.includes('Kestrova tries again by itself')"),
            true);
  EXPECT_EQ(page("try { await window.__WEBHOST_INTERNALS__.invoke('plugin:app|version'); "
                 "return 'ran'; } catch (e) { return e; }"),
            "Command plugin:app|version not allowed by ACL");
  EXPECT_EQ(webkit_back_forward_list_get_length(history), entries_before + 1);
  EXPECT_TRUE(webview_retry_pending(view()));

  // The store comes back: the program's own retry finds it, with no input.
  StoreServer store(port);
  ASSERT_TRUE(wait_until([] { return page("return document.title") == "Store"; },
                         std::chrono::seconds(15)));
  EXPECT_EQ(page("return location.href"), address);
  EXPECT_EQ(webkit_back_forward_list_get_length(history), entries_before + 1);
  EXPECT_FALSE(webview_retry_pending(view()));
}

TEST_F(LoadFailure, RetryLoadsAtOnceAndAFailedFormIsNeverSentAgainByItself) {
  const std::uint16_t dead = closed_port();
  const std::string address = "http://127.0.0.1:" + std::to_string(dead) + "/page";
  ASSERT_TRUE(load_and_wait(view(), address));
  ASSERT_FALSE(heading().empty());
  ASSERT_TRUE(webview_retry_pending(view()));
  // Retry starts the load at once: the program's waiting retry is dropped as it starts.
  ASSERT_EQ(page("document.getElementById('retry').click(); return 1"), 1);
  EXPECT_TRUE(wait_until([] { return !webview_retry_pending(view()); }));
  // It fails again, and the page comes back with a fresh wait.
  EXPECT_TRUE(wait_until([] { return webview_retry_pending(view()) && !heading().empty(); }));

  StoreServer store;
  store.serve("/form",
              "<!doctype html><title>Form</title><form method=post action='http://127.0.0.1:" +
                  std::to_string(dead) + "/submit'><input name=a value=1></form>");
  ASSERT_TRUE(load_and_wait(view(), store.url() + "form"));
  ASSERT_EQ(page("return document.title"), "Form");
  ASSERT_EQ(page("document.forms[0].submit(); return 1"), 1);
  ASSERT_TRUE(wait_until([] { return !heading().empty(); }));
  EXPECT_EQ(
      page("return document.body.innerText.includes('The form was not sent again by itself.')"),
      true);
  // The decision is taken when the load fails, before the page shows: no retry waits.
  EXPECT_FALSE(webview_retry_pending(view()));
  EXPECT_EQ(page("return document.querySelector('main > button').textContent"), "Go Back");
}

}  // namespace
}  // namespace kestrova::testing
