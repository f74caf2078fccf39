/*
 * Loads every address in kAppContentAddresses in the main window and checks what comes back: a 200
 * status, the listed MIME type and, for HTML, the loading page's text and title. A second test
 * fetches the addresses of the app's own host from the app's page and checks the status, headers
 * and body length that script there can read. The suite starts one shell for all its tests without
 * waiting for a first load, so each test loads the page it needs before it does anything else.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_content_addresses.hpp"
#include "settings/deployment.hpp"
#include "webview_harness.hpp"

namespace kestrova::testing {
namespace {

class AppContentInTheMainWindow : public SharedShellTest<AppContentInTheMainWindow> {
 protected:
  // No initial wait, because every test begins with its own load_and_wait.
  static void SetUpTestSuite() { start(start_shell(), /*wait_for_load=*/false); }
};

TEST_F(AppContentInTheMainWindow, EveryAddressShowsTheLoadingPageWithTheHeaders) {
  for (const auto& c : kAppContentAddresses) {
    SCOPED_TRACE(c.uri);
    ASSERT_TRUE(load_and_wait(sut_->view(), std::string(c.uri)));
    // The main resource is the document just loaded, and its response carries the status code and
    // MIME type checked below.
    WebKitWebResource* resource = webkit_web_view_get_main_resource(sut_->view());
    ASSERT_NE(resource, nullptr);
    WebKitURIResponse* response = webkit_web_resource_get_response(resource);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(webkit_uri_response_get_status_code(response), 200u);
    EXPECT_EQ(webkit_uri_response_get_mime_type(response), c.content_type);
    // Only the HTML addresses give a document whose body text and title a script can read.
    if (c.content_type == "text/html") {
      auto text = run_script(sut_->view(), "return document.body.innerText + '|' + document.title");
      ASSERT_TRUE(text.ok) << text.error;
      EXPECT_EQ(text.json, "\"Kestrova is loading.|Kestrova\"");
    }
  }
}

// The page sees the headers too: a fetch from the app's own page reads them for every address
// of its own host.
TEST_F(AppContentInTheMainWindow, PagesOfTheAppOriginReadStatusAndHeaders) {
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  nlohmann::json addresses = nlohmann::json::array();
  std::vector<std::string> types;
  for (const auto& c : kAppContentAddresses) {
    // The rows come back in the order of addresses and are matched to types by index, so an
    // address is skipped for both or for neither.
    if (!c.uri.starts_with("webhost://localhost")) continue;  // another origin: CORS decides
    addresses.push_back(std::string(c.uri));
    types.emplace_back(c.content_type);
  }
  auto result = run_script(sut_->view(), "const addresses = " + addresses.dump() + R"(;
    const out = [];
    for (const address of addresses) {
      const r = await fetch(address);
      out.push([r.status, r.statusText, r.headers.get('content-type'),
                r.headers.get('access-control-allow-origin'),
                r.headers.get('content-security-policy'), (await r.text()).length]);
    }
    return out;)");
  ASSERT_TRUE(result.ok) << result.error;
  auto rows = nlohmann::json::parse(result.json);
  ASSERT_EQ(rows.size(), types.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(addresses[i].get<std::string>());
    EXPECT_EQ(rows[i][0], 200);
    EXPECT_EQ(rows[i][1], "OK");  // WebKit's standard reason phrase
    EXPECT_EQ(rows[i][2], types[i]);
    // The store's origin: its address without the final "/".
    const std::string_view store = deployment::kStoreUrl;
    // Even these app-content answers name the store's origin as the one allowed to read them.
    EXPECT_EQ(rows[i][3], std::string(store.substr(0, store.size() - 1)));
    // None of these answers carries a Content-Security-Policy header.
    EXPECT_TRUE(rows[i][4].is_null());
    // Length in characters, as String.length counts it, of the loading page's full text.
    EXPECT_EQ(rows[i][5], 239);  // the loading page, whole
  }
}

}  // namespace
}  // namespace kestrova::testing
