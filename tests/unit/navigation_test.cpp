/*
 * Tests the helpers that decide where an address opens and whether a page lies off the store's
 * origin. They also cover the texts shown to the shopper, popup placement inside a work area, and
 * the download gate's verdicts. Spelling-language choice, dictionary lookup in Hunspell folders,
 * and the find bar's position text are checked as well. DownloadGate and FindPosition carry state
 * between calls, so their tests run one sequence in which each step depends on the earlier ones.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "webview/navigation.hpp"

namespace kestrova {
namespace {

TEST(AddressRoutes, SchemesTheWebViewCannotShowGoToTheDesktop) {
  const std::vector<std::pair<const char*, AddressRoute>> cases = {
      {"https://www.kestrovastore.com/checkout", AddressRoute::web_view},
      {"HTTP://127.0.0.1:8080/", AddressRoute::web_view},
      {"webhost://localhost/", AddressRoute::web_view},
      {"ipc://localhost/plugin%3Apath%7Cresolve", AddressRoute::web_view},
      {"about:blank", AddressRoute::web_view},
      {"data:text/html,hi", AddressRoute::web_view},
      {"blob:https://www.kestrovastore.com/0b7c", AddressRoute::web_view},
      {"file:///etc/passwd", AddressRoute::web_view},  // WebKit's own rules, never the desktop's
      {"relative/path", AddressRoute::web_view},
      {"", AddressRoute::web_view},
      {"mailto:help@kestrovastore.com?subject=Order", AddressRoute::desktop},
      {"tel:+44-20-7946-0000", AddressRoute::desktop},
      {"SMS:+4420", AddressRoute::desktop},
      {"zoommtg://join?id=1", AddressRoute::desktop},
      {"x-kestrova-pay+v2:token", AddressRoute::desktop},
  };
  // Only schemes the web view cannot show go to the desktop, matched without regard to case; an
  // address with no scheme, or an empty one, stays in the web view.
  for (const auto& [uri, route] : cases) EXPECT_EQ(route_for_address(uri), route) << uri;
  // scheme_of lowercases the scheme, and returns "" when the text before ":" does not start with a
  // letter or holds a space.
  EXPECT_EQ(scheme_of("MailTo:a@b"), "mailto");
  EXPECT_EQ(scheme_of("1tel:2"), "");
  EXPECT_EQ(scheme_of("tel ephone:2"), "");
}

TEST(OffSiteHost, NamesOnlyWebPagesOfAnotherOrigin) {
  const char* store = "https://www.kestrovastore.com/";
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"https://www.kestrovastore.com/cart?x=1", std::nullopt},
      {"https://WWW.kestrovastore.com:443/", std::nullopt},
      {"webhost://localhost/index.html", std::nullopt},
      {"about:blank", std::nullopt},
      {"data:text/html,x", std::nullopt},
      {"http://www.kestrovastore.com/", "www.kestrovastore.com"},  // not the store's origin
      {"https://kestrovastore.com.evil.example/login", "kestrovastore.com.evil.example"},
      {"https://pay.example:8443/checkout", "pay.example:8443"},
      {"http://[::1]:81/", "[::1]:81"},
  };
  // nullopt when the page shares the store's scheme, host (case-insensitive) and port (443 written
  // out equals the default), or is not an http(s) page. Otherwise the host is returned, with any
  // port that differs from its scheme's default. A host that only begins with the store's name is
  // off-site.
  for (const auto& [page, host] : cases) EXPECT_EQ(off_site_host(page, store), host) << page;
  // A store served on a port of 127.0.0.1: another port is another site.
  EXPECT_EQ(off_site_host("http://127.0.0.1:4000/", "http://127.0.0.1:4000/shop"), std::nullopt);
  EXPECT_EQ(off_site_host("http://127.0.0.1:4001/", "http://127.0.0.1:4000/"), "127.0.0.1:4001");
}

TEST(Texts, CountTheDownloadsAndNameTheScheme) {
  // Singular and plural wording follow the count.
  EXPECT_EQ(close_with_downloads_question(1), "Stop 1 download and close?");
  EXPECT_EQ(close_with_downloads_question(3), "Stop 3 downloads and close?");
  // A web address is named by its host without the port; a non-web address falls back to the given
  // program name.
  EXPECT_EQ(download_question("https://files.example:8443/list", "Kestrova"),
            "files.example wants to download several files");
  EXPECT_EQ(download_question("webhost://localhost/", "Kestrova"),
            "Kestrova wants to download several files");
  EXPECT_EQ(no_handler_message("tel"), "No application on this computer opens “tel:” links.");
}

TEST(PopupGeometry, StaysWithinTheWorkAreaAtAUsableSize) {
  const WorkArea area{0, 32, 1920, 1048};
  struct Case {
    int x, y, width, height;
    PopupGeometry expected;
  };
  // The default 800 × 640 is centred: x = (1920 − 800) / 2 = 560, y = 32 + (1048 − 640) / 2 = 236.
  // An overflowing popup that starts inside the area is pushed back in, giving x = 1920 − 500 =
  // 1420 and y = 1080 − 600 = 480. One that starts outside is centred, and sizes are capped to the
  // area or raised to 320 × 240.
  const std::vector<Case> cases = {
      {0, 0, 0, 0, {560, 236, 800, 640}},            // nothing asked: the default, centred
      {100, 200, 500, 600, {100, 200, 500, 600}},    // as asked
      {1800, 900, 500, 600, {1420, 480, 500, 600}},  // moved in to fit
      {-500, 5000, 500, 600, {710, 256, 500, 600}},  // off the area: centred
      {0, 0, 5000, 3000, {0, 32, 1920, 1048}},       // larger than the area
      {0, 0, 10, 10, {800, 436, 320, 240}},          // too small to use
  };
  for (const auto& c : cases) {
    const PopupGeometry g = popup_geometry(c.x, c.y, c.width, c.height, area);
    EXPECT_EQ(std::tie(g.x, g.y, g.width, g.height),
              std::tie(c.expected.x, c.expected.y, c.expected.width, c.expected.height))
        << c.x << "," << c.y << " " << c.width << "x" << c.height;
  }
  // A work area smaller than the usable minimum still holds the whole popup.
  const PopupGeometry tiny = popup_geometry(0, 0, 0, 0, WorkArea{0, 0, 300, 200});
  EXPECT_EQ(std::tie(tiny.x, tiny.y, tiny.width, tiny.height), std::make_tuple(0, 0, 300, 200));
}

TEST(DownloadGate, OneUnpromptedDownloadPerPageThenTheShopperDecides) {
  using enum DownloadGate::Verdict;
  // Each page gets one download without asking; a user action grants one more, and the shopper's
  // answer then rules the rest of that page.
  DownloadGate gate;
  EXPECT_EQ(gate.on_download(), allow);  // the page's one
  EXPECT_EQ(gate.on_download(), ask);
  EXPECT_EQ(gate.on_download(), ask);
  // A click lets one more through, and only one.
  gate.user_acted();
  EXPECT_EQ(gate.on_download(), allow);
  EXPECT_EQ(gate.on_download(), ask);
  gate.answered(false);
  EXPECT_EQ(gate.on_download(), block);
  gate.user_acted();
  // After a "no", further user actions do not unblock the page.
  EXPECT_EQ(gate.on_download(), block);  // the answer holds for the page
  gate.page_replaced();
  // The getter form of answered reports whether the page has an answer; replacing the page clears
  // it.
  EXPECT_FALSE(gate.answered());
  EXPECT_EQ(gate.on_download(), allow);
  gate.answered(true);
  // After a "yes", every further download on the page is allowed.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(gate.on_download(), allow);
  // A click on the page before it was replaced does not carry over to the next page.
  gate.page_replaced();
  gate.user_acted();
  gate.page_replaced();
  // The new page gets only its own free download; the click made before the last replacement does
  // not carry over.
  EXPECT_EQ(gate.on_download(), allow);
  EXPECT_EQ(gate.on_download(), ask);
}

}  // namespace
}  // namespace kestrova

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "webview/spelling.hpp"

namespace kestrova {
namespace {

TEST(Spelling, TheDesktopsLanguagesThatHaveADictionary) {
  // Stands in for the dictionary check.
  const auto installed = [](const std::string& language) {
    return language == "en_US" || language == "de" || language == "pt_BR";
  };
  // Codeset and modifier suffixes (".UTF-8", "@euro") are stripped, duplicates are dropped and
  // order is kept. Only names with a dictionary stay; "de_AT" is not installed, while a separate
  // "de" is.
  EXPECT_EQ(spelling_languages({"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C"}, installed),
            (std::vector<std::string>{"en_US"}));
  EXPECT_EQ(spelling_languages({"pt_BR.UTF-8@euro", "de_AT", "de", "en_US", "C"}, installed),
            (std::vector<std::string>{"pt_BR", "de", "en_US"}));
  // "C", "POSIX", an empty name and a language without a dictionary all give nothing.
  EXPECT_TRUE(spelling_languages({"C", "POSIX", "fr_FR", ""}, installed).empty());
}

TEST(Spelling, ADictionaryIsAFileInAHunspellFolder) {
  char pattern[] = "/tmp/kestrova-dict-XXXXXX";
  // mkdtemp fills in the XXXXXX in place and returns the new folder's path.
  const std::string root = mkdtemp(pattern);
  // A folder named like a dictionary file does not count; the file must be an ordinary file.
  std::filesystem::create_directories(root + "/hunspell/nl_NL.dic");  // a folder: not one
  std::filesystem::create_directories(root + "/myspell");
  std::ofstream(root + "/myspell/fr_FR.dic") << "1\nbonjour\n";
  std::ofstream(root + "/hunspell/es_ES.dic") << "1\nhola\n";
  // Both the hunspell and the myspell subfolders of each listed folder are searched, and a folder
  // that does not exist is passed over.
  const std::vector<std::string> folders = {"/nonexistent", root};
  EXPECT_TRUE(has_hunspell_dictionary(folders, "es_ES"));
  EXPECT_TRUE(has_hunspell_dictionary(folders, "fr_FR"));
  EXPECT_FALSE(has_hunspell_dictionary(folders, "nl_NL"));
  EXPECT_FALSE(has_hunspell_dictionary(folders, "de_DE"));
  // A language name holding a path part finds nothing from this folder.
  EXPECT_FALSE(has_hunspell_dictionary({root + "/hunspell/x"}, "../es_ES"));
  // Removes the temporary folder and everything in it.
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace kestrova

#include "webview/find_bar.hpp"

namespace kestrova {
namespace {

TEST(FindPosition, CountsMatchesAndWrapsAroundBothWays) {
  // The text is empty until a count arrives; after new_search, the first count puts the position
  // at match 1.
  FindPosition find;
  EXPECT_EQ(find.text(), "");
  find.new_search();
  find.counted(12);
  EXPECT_EQ(find.text(), "1 of 12");
  find.next();
  EXPECT_EQ(find.text(), "2 of 12");
  // previous wraps from 1 to the last match, and next wraps from the last back to 1.
  find.previous();
  find.previous();
  EXPECT_EQ(find.text(), "12 of 12");
  find.next();
  EXPECT_EQ(find.text(), "1 of 12");
  // Typing on: a new count keeps the place while it still exists.
  find.next();
  // A new count keeps the current place (2) while it exists; when it no longer does, it falls to
  // the last match (2 of 1 becomes 1 of 1).
  find.counted(5);
  EXPECT_EQ(find.text(), "2 of 5");
  find.counted(1);
  EXPECT_EQ(find.text(), "1 of 1");
  find.counted(0);
  EXPECT_EQ(find.text(), "No matches");
  // With no matches, next and previous change nothing.
  find.next();
  find.previous();
  EXPECT_EQ(find.text(), "No matches");
  // new_search clears the text until the next count.
  find.new_search();
  EXPECT_EQ(find.text(), "");
}

}  // namespace
}  // namespace kestrova
