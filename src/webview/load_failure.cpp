/*
 * Turns a failed WebKit load into the program's answer. classify_load_failure picks which failures
 * get the program's page and of what kind. retries_by_itself and RetrySchedule decide whether and
 * when the program tries again. failure_page_html fills the embedded template through fill, with
 * every piece of outside text escaped first. sends_a_form feeds both the retry rule and the page,
 * so a form submission stops automatic retries and also swaps Retry for Go Back.
 */
#include "webview/load_failure.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "pages/failure_html.hpp"

namespace kestrova {

namespace {

// WebKit's own error domains, and the codes in them that are no network failure.
constexpr std::string_view kNetworkDomain = "WebKitNetworkError";
constexpr int kNetworkCancelled = 302;
constexpr std::string_view kTlsDomain = "g-tls-error-quark";
constexpr std::string_view kIoDomain = "g-io-error-quark";
constexpr int kIoCancelled = 19;  // G_IO_ERROR_CANCELLED

// Fills each {{name}} of the page in one pass: a value is never read for placeholders again.
std::string fill(std::string_view page,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  out.reserve(page.size() + 512);
  std::size_t at = 0;
  while (at < page.size()) {
    // With no "{{" left, both positions are npos. A "{{" without its "}}" also ends the loop, and
    // the rest, that "{{" included, is copied unchanged below. Example: "a{{x}}b" with x = "1"
    // gives "a1b".
    const auto open = page.find("{{", at);
    const auto close = open == std::string_view::npos ? open : page.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    out.append(page, at, open - at);
    const std::string_view name = page.substr(open + 2, close - open - 2);
    const auto value = std::find_if(values.begin(), values.end(),
                                    [&](const auto& entry) { return entry.first == name; });
    // An unknown name keeps its whole {{name}} in the output.
    if (value != values.end())
      out += value->second;
    else
      out.append(page, open, close + 2 - open);
    // Scanning resumes after the "}}", so a value that holds "{{…}}" is never itself replaced.
    at = close + 2;
  }
  if (at < page.size()) out.append(page, at);
  return out;
}

}  // namespace

std::optional<LoadFailureKind> classify_load_failure(const LoadError& error,
                                                     bool network_available) {
  // Policy, plug-in and download errors stay WebKit's, whatever their code.
  if (error.domain == "WebKitPolicyError" || error.domain == "WebKitPluginError" ||
      error.domain == "WebKitDownloadError")
    return std::nullopt;
  // A load given up for a newer one reports WebKit's cancellation, or GIO's when the network
  // layer was the one stopped.
  if (error.domain == kNetworkDomain && error.code == kNetworkCancelled) return std::nullopt;
  if (error.domain == kIoDomain && error.code == kIoCancelled) return std::nullopt;
  // Any TLS error counts as a secure-connection failure. Every other domain and code falls through
  // to the network check, so page_crashed is never returned here.
  if (error.domain == kTlsDomain) return LoadFailureKind::secure_connection;
  return network_available ? LoadFailureKind::unreachable : LoadFailureKind::no_network;
}

// An empty method counts as no form. The comparison is exact, so only upper-case GET and HEAD are
// exempt.
bool sends_a_form(std::string_view http_method) {
  return !http_method.empty() && http_method != "GET" && http_method != "HEAD";
}

bool retries_by_itself(LoadFailureKind kind, std::string_view http_method) {
  return kind != LoadFailureKind::secure_connection && kind != LoadFailureKind::page_crashed &&
         !sends_a_form(http_method);
}

std::chrono::seconds RetrySchedule::next() {
  std::chrono::seconds wait = kFirst;
  // Doubling stops once the wait reaches the cap, so a long run of retries never grows it further.
  // From a fresh schedule the waits are 2, 4, 8, 16 and 32 seconds, then 64 capped to 60, and 60
  // from then on.
  for (int i = 0; i < retries_ && wait < kLongest; ++i) wait *= 2;
  ++retries_;
  return std::min(wait, kLongest);
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Only the five characters special in content and quoted attributes change; every other byte,
  // UTF-8 included, is copied as it is.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string failure_page_html(std::string_view store_name, LoadFailureKind kind,
                              std::string_view technical_detail, std::string_view http_method,
                              std::optional<std::string_view> other_site) {
  // Without other_site the texts speak of "the store". With it, that host names what failed and
  // the texts say "site".
  const bool the_store = !other_site;
  // What failed, by its name; the program that tries again is named by the store's.
  const std::string program = escape_html(store_name);
  const std::string store = escape_html(other_site ? *other_site : store_name);
  std::string title;
  std::string explanation;
  // Title and explanation embed only text that is already escaped, so they go into the template as
  // they are.
  switch (kind) {
    case LoadFailureKind::no_network:
      title = "No network connection";
      explanation = "This computer is not connected to a network, so " + store +
                    " cannot be opened. Check your Wi-Fi or cable.";
      break;
    case LoadFailureKind::unreachable:
      title = store + " cannot be reached";
      explanation = the_store ? "The store did not answer. Your network may be down or the store "
                                "may be busy for a moment."
                              : "The site did not answer. Your network may be down or the site "
                                "may be busy for a moment.";
      break;
    case LoadFailureKind::secure_connection:
      title = "Secure connection failed";
      explanation = "The identity of " + store +
                    " could not be verified, so nothing was sent to it. Check that this "
                    "computer's date and time are right, and that your network does not "
                    "intercept secure connections.";
      break;
    case LoadFailureKind::page_crashed:
      title = "The page stopped working";
      explanation =
          "Something went wrong inside the page (it may have used too much memory), so it "
          "was stopped. This is not a network problem.";
      break;
  }
  const bool form = sends_a_form(http_method);
  std::string plan;
  // The form case comes first, whatever the kind, so a crashed POST says to go back rather than
  // reload. Example: unreachable with GET gives "<program> tries again by itself…", while
  // secure_connection with GET gives "This is not tried again by itself."
  if (form)
    plan = std::string("The form was not sent again by itself. Go back to send it once the ") +
           (the_store ? "store" : "site") + " answers.";
  else if (retries_by_itself(kind, http_method))
    plan = program + " tries again by itself as soon as it can.";
  else if (kind == LoadFailureKind::page_crashed)
    plan = "It is not loaded again by itself. Reload it when you are ready.";
  else
    plan = "This is not tried again by itself.";

  const std::string detail = escape_html(technical_detail);
  // The button follows the same choice. A form gets id "back" and history.back(); otherwise the id
  // is "retry" with location.reload(), labelled "Reload" only for a crash.
  return fill(embedded::kFailureHtml,
              {{"store", store},
               {"title", title},
               {"explanation", explanation},
               {"plan", plan},
               {"button_id", form ? "back" : "retry"},
               {"button_action", form ? "history.back()" : "location.reload()"},
               {"button", form                                    ? "Go Back"
                          : kind == LoadFailureKind::page_crashed ? "Reload"
                                                                  : "Retry"},
               {"detail", detail}});
}

}  // namespace kestrova
