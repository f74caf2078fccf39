/*
 * Checks how a failed page load is classified, when the program retries it without being asked,
 * how long it waits, and what the failure page says. classify_load_failure takes an error's domain
 * and code plus whether the network monitor sees a network. It returns a LoadFailureKind, or
 * nothing to leave the load to WebKit. retries_by_itself then decides from that kind and the
 * request's HTTP method, and RetrySchedule supplies the growing waits. failure_page_html builds
 * the page text from a display name, the kind, the error message, the method and an optional host,
 * escaping every piece of text it quotes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "webview/load_failure.hpp"

namespace kestrova {
namespace {

using Kind = LoadFailureKind;

// Each row pairs an error and the monitor's view with the kind expected, or nullopt where WebKit
// keeps the failure.
TEST(LoadFailure, OnlyNetworkFailuresGetTheProgramsPage) {
  struct Case {
    LoadError error;
    bool network_available;
    std::optional<Kind> expected;
  } cases[] = {
      // Not the network's: WebKit keeps them.
      {{"WebKitNetworkError", 302, "Load request cancelled"}, true, std::nullopt},
      {{"g-io-error-quark", 19, "Operation was cancelled"}, true, std::nullopt},
      {{"WebKitPolicyError", 102, "Frame load was interrupted"}, true, std::nullopt},
      {{"WebKitPolicyError", 100, "Content cannot be shown"}, false, std::nullopt},
      {{"WebKitPluginError", 204, "Plug-in handled load"}, true, std::nullopt},
      {{"WebKitDownloadError", 400, "Download failed"}, true, std::nullopt},
      // The network's, named by what the monitor says of the network.
      {{"g-resolver-error-quark", 0, "Error resolving “www.example.com”"}, false, Kind::no_network},
      {{"g-resolver-error-quark", 0, "Error resolving “www.example.com”"}, true, Kind::unreachable},
      {{"g-io-error-quark", 39, "Could not connect: Connection refused"}, true, Kind::unreachable},
      {{"g-io-error-quark", 24, "Socket I/O timed out"}, false, Kind::no_network},
      {{"WebKitNetworkError", 300, "Transport error"}, true, Kind::unreachable},
      // A certificate problem is one whatever the network does.
      {{"g-tls-error-quark", 3, "Unacceptable TLS certificate"}, true, Kind::secure_connection},
      {{"g-tls-error-quark", 3, "Unacceptable TLS certificate"}, false, Kind::secure_connection},
  };
  // The resolver rows show the same error becomes no_network or unreachable from the monitor flag
  // alone, while the TLS rows give secure_connection either way.
  for (const auto& c : cases) {
    // Domain and code label each failure, since several rows share a domain.
    SCOPED_TRACE(c.error.domain + " " + std::to_string(c.error.code));
    // Comparing the optionals also checks that WebKit's own failures yield nullopt.
    EXPECT_EQ(classify_load_failure(c.error, c.network_available), c.expected);
  }
}

TEST(LoadFailure, FormsAndCertificateProblemsAreNeverRetriedByThemselves) {
  for (Kind kind : {Kind::no_network, Kind::unreachable}) {
    // For the two network kinds, GET, HEAD and an empty method allow retrying without being asked;
    // POST and PUT do not.
    EXPECT_TRUE(retries_by_itself(kind, "GET"));
    EXPECT_TRUE(retries_by_itself(kind, "HEAD"));
    EXPECT_TRUE(retries_by_itself(kind, ""));  // WebKit names no method for a plain load
    EXPECT_FALSE(retries_by_itself(kind, "POST"));
    EXPECT_FALSE(retries_by_itself(kind, "PUT"));
  }
  // A certificate failure is not retried without being asked, even for GET.
  EXPECT_FALSE(retries_by_itself(Kind::secure_connection, "GET"));
}

TEST(LoadFailure, WaitsGrowToAMinuteAndStartOverOnReset) {
  RetrySchedule schedule;
  std::vector<long> waits;
  // Eight waits: they double from 2 and are capped at 60, so 32 is followed by 60 rather than 64;
  // units are those of the schedule's duration type.
  for (int i = 0; i < 8; ++i) waits.push_back(static_cast<long>(schedule.next().count()));
  EXPECT_EQ(waits, (std::vector<long>{2, 4, 8, 16, 32, 60, 60, 60}));
  schedule.reset();
  // reset returns to the first wait.
  EXPECT_EQ(schedule.next().count(), 2);
}

TEST(LoadFailure, ThePageNamesTheStoreAndTheProblemAndEscapesWhatItQuotes) {
  // Arguments: display name, kind, WebKit's message, HTTP method, and an optional host.
  const std::string offline = failure_page_html("Kestrova", Kind::no_network, "down", "GET");
  EXPECT_NE(offline.find("<h1>No network connection</h1>"), std::string::npos);
  EXPECT_NE(offline.find("Kestrova tries again by itself"), std::string::npos);
  // The offline page's button reloads the current address.
  EXPECT_NE(offline.find(
                R"html(id="retry" type="button" onclick="location.reload()">Retry</button>)html"),
            std::string::npos);

  // A form that was not sent: a reload would ask for its address without it, so the way on is
  // back to the form.
  const std::string form = failure_page_html("Kestrova", Kind::unreachable, "refused", "POST");
  EXPECT_NE(form.find("<h1>Kestrova cannot be reached</h1>"), std::string::npos);
  EXPECT_NE(form.find("The form was not sent again by itself."), std::string::npos);
  EXPECT_NE(
      form.find(R"html(id="back" type="button" onclick="history.back()">Go Back</button>)html"),
      std::string::npos);
  // The whole page is searched, so "Retry" must not appear anywhere on a POST failure page.
  EXPECT_EQ(form.find("Retry"), std::string::npos);

  const std::string tls = failure_page_html("Kestrova", Kind::secure_connection, "bad", "GET");
  // Another site's address is named by its host, and is not called the store.
  const std::string elsewhere =
      failure_page_html("Kestrova", Kind::unreachable, "refused", "GET", "pay.example");
  EXPECT_NE(elsewhere.find("<h1>pay.example cannot be reached</h1>"), std::string::npos);
  EXPECT_NE(elsewhere.find("The site did not answer."), std::string::npos);
  EXPECT_NE(elsewhere.find("Kestrova tries again by itself"), std::string::npos);
  // The word "store" must be absent from the whole page when another host is named.
  EXPECT_EQ(elsewhere.find("store"), std::string::npos);
  EXPECT_NE(tls.find("<h1>Secure connection failed</h1>"), std::string::npos);
  EXPECT_NE(tls.find("This is not tried again by itself."), std::string::npos);
  // A certificate page still offers a manual Retry, though it is not retried without being asked.
  EXPECT_NE(tls.find(">Retry</button>"), std::string::npos);

  // A page whose process kept dying: honest words, no promise, a way to try once more.
  const std::string crashed = failure_page_html("Kestrova", Kind::page_crashed, "ended", "GET");
  // A crash page carries none of the network wording and offers a Reload button.
  EXPECT_NE(crashed.find("<h1>The page stopped working</h1>"), std::string::npos);
  EXPECT_NE(crashed.find("This is not a network problem."), std::string::npos);
  EXPECT_NE(crashed.find("It is not loaded again by itself."), std::string::npos);
  EXPECT_EQ(crashed.find("tries again"), std::string::npos);
  EXPECT_EQ(crashed.find("network may be down"), std::string::npos);
  EXPECT_NE(crashed.find(R"html(onclick="location.reload()">Reload</button>)html"),
            std::string::npos);
  // A crashed page is not retried without being asked either.
  EXPECT_FALSE(retries_by_itself(Kind::page_crashed, "GET"));

  // WebKit's message quotes the address, which a link can make anything.
  const std::string hostile = failure_page_html(
      "A&B <Shop>", Kind::unreachable, "<img src=x onerror=alert(1)> \"{{title}}\" 'x'", "GET");
  // Both the message and the display name are escaped, with & < > " ' becoming entities, so an
  // injected tag stays text.
  EXPECT_EQ(hostile.find("<img"), std::string::npos);
  EXPECT_EQ(hostile.find("<Shop>"), std::string::npos);
  // The braces pass through unchanged, so a message that looks like a placeholder is not filled
  // in.
  EXPECT_NE(hostile.find("&lt;img src=x onerror=alert(1)&gt; &quot;{{title}}&quot; &#39;x&#39;"),
            std::string::npos);
  // The name is escaped inside the heading too.
  EXPECT_NE(hostile.find("<h1>A&amp;B &lt;Shop&gt; cannot be reached</h1>"), std::string::npos);
}

}  // namespace
}  // namespace kestrova
