/*
 * Makes small decisions for the web view's navigations. It finds an address's scheme and whether
 * the address stays in the web view or goes to the desktop. It picks the host that the off-site
 * bar and the download question name, and words a few prompts. It also places popups on the work
 * area and decides which downloads a page may start on its own. Everything here computes from its
 * arguments alone, except DownloadGate, which keeps per-page state between calls.
 */
#include "webview/navigation.hpp"

#include <algorithm>
#include <array>

#include "support/ascii.hpp"
#include "support/url.hpp"

namespace kestrova {

// A scheme must start with a letter and hold only letters, digits, "+", "-" and ".". Otherwise, or
// with no colon or a colon first, the result is empty. Example: "MailTo:x" gives "mailto", and
// "//a:b" gives nothing.
std::string scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view scheme = uri.substr(0, colon);
  const auto valid = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
  };
  const char first = scheme.front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) ||
      !std::all_of(scheme.begin(), scheme.end(), valid))
    return {};
  return ascii_lowercase(scheme);
}

AddressRoute route_for_address(std::string_view uri) {
  // The web's schemes, the program's own (app content and the bridge), WebKit's internal
  // ones and file: (which WebKit itself keeps from remote pages).
  static constexpr std::array<std::string_view, 11> kShown = {
      "http",      "https", "webhost", "ipc",      "about",
      "data",      "blob",  "file",    "resource", "webkit-pdfjs-viewer",
      "javascript"};
  // The scheme is lower-cased, so "HTTPS:" matches the list, while "mailto:x" is not in it and
  // goes to the desktop.
  const std::string scheme = scheme_of(uri);
  // An address without a scheme is WebKit's to refuse.
  if (scheme.empty() || std::find(kShown.begin(), kShown.end(), scheme) != kShown.end())
    return AddressRoute::web_view;
  return AddressRoute::desktop;
}

std::optional<std::string> off_site_host(std::string_view page_uri, std::string_view store_url) {
  auto page = parse_url(page_uri);
  if (!page || (page->scheme != "http" && page->scheme != "https")) return std::nullopt;
  // A store address that does not parse matches no page, so any http or https page then counts as
  // off-site.
  if (auto store = parse_url(store_url); store && store->same_origin(*page)) return std::nullopt;
  // IPv6 hosts get brackets so that an appended port stays readable.
  std::string host = page->host_kind == HostKind::ipv6 ? "[" + page->host + "]" : page->host;
  if (page->port) host += ":" + std::to_string(*page->port);
  return host;
}

std::string close_with_downloads_question(std::size_t running) {
  // 1 gives "Stop 1 download and close?", and 3 gives "Stop 3 downloads and close?".
  return "Stop " + std::to_string(running) + (running == 1 ? " download" : " downloads") +
         " and close?";
}

std::string download_question(std::string_view page_uri, std::string_view store_name) {
  auto page = parse_url(page_uri);
  const bool web =
      page && (page->scheme == "http" || page->scheme == "https") && !page->host.empty();
  // Unlike off_site_host, this adds no port, and an empty host falls back to the store's name.
  std::string site = web ? (page->host_kind == HostKind::ipv6 ? "[" + page->host + "]" : page->host)
                         : std::string(store_name);
  return site + " wants to download several files";
}

std::string no_handler_message(std::string_view scheme) {
  return "No application on this computer opens “" + std::string(scheme) + ":” links.";
}

PopupGeometry popup_geometry(int x, int y, int width, int height, const WorkArea& area) {
  PopupGeometry out;
  // A zero or negative area counts as 1 wide or high, and each lower bound is cut to its upper
  // one, so std::clamp always gets lo ≤ hi. Example: a 200-wide area clamps any width to 200.
  const int max_width = std::max(area.width, 1), max_height = std::max(area.height, 1);
  out.width = std::clamp(width > 0 ? width : kPopupDefaultWidth,
                         std::min(kPopupMinimumWidth, max_width), max_width);
  out.height = std::clamp(height > 0 ? height : kPopupDefaultHeight,
                          std::min(kPopupMinimumHeight, max_height), max_height);
  // (0, 0) means no place was given, even on an area that starts there.
  const bool placed = (x != 0 || y != 0) && x >= area.x && y >= area.y && x < area.x + area.width &&
                      y < area.y + area.height;
  if (placed) {
    // Moved in as far as needed for the whole popup to be on the area.
    out.x = std::min(x, area.x + area.width - out.width);
    out.y = std::min(y, area.y + area.height - out.height);
  } else {
    // Example: on a 1920×1080 area at the origin with no size or place, the popup is 800×640 at
    // (560, 220).
    out.x = area.x + (area.width - out.width) / 2;
    out.y = area.y + (area.height - out.height) / 2;
  }
  return out;
}

DownloadGate::Verdict DownloadGate::on_download() {
  // Once the shopper answers, that answer decides every later download until page_replaced. Before
  // an answer, a pending click or key lets one download through, then the page's single unprompted
  // download goes through, then each further one is asked. The click is spent first, so a page
  // that downloads once after a click still has its unprompted one left.
  if (answer_) return *answer_ ? Verdict::allow : Verdict::block;
  if (action_unspent_) {
    action_unspent_ = false;
    return Verdict::allow;
  }
  if (!unprompted_used_) {
    unprompted_used_ = true;
    return Verdict::allow;
  }
  return Verdict::ask;
}

}  // namespace kestrova
