#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "settings/deployment.hpp"
#include "webview_harness.hpp"

namespace kestrova::testing {
namespace {

class AppContentInTheMainWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sut_ = new ShellUnderTest(start_shell()); }
  static void TearDownTestSuite() {
    delete sut_;
    sut_ = nullptr;
  }
  static ShellUnderTest* sut_;
};
ShellUnderTest* AppContentInTheMainWindow::sut_ = nullptr;

TEST_F(AppContentInTheMainWindow, EveryAddressShowsTheLoadingPageWithTheHeaders) {
  struct Case {
    const char* uri;
    const char* content_type;
  } cases[] = {
      {"webhost://localhost/", "text/html"},
      {"webhost://localhost", "text/html"},
      {"webhost://localhost/index.html", "text/html"},
      {"webhost://localhost/index", "text/html"},
      {"webhost://localhost/shop/item?id=7&q=%20#details", "text/html"},
      {"webhost://elsewhere/anything", "text/html"},
      {"webhost://localhost/%C3%A9t%C3%A9/%FF%FE", "text/html"},
      {"webhost://localhost/logo.svg", "image/svg+xml"},
      {"webhost://localhost/site.css", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    ASSERT_TRUE(load_and_wait(sut_->view(), c.uri));
    WebKitWebResource* resource = webkit_web_view_get_main_resource(sut_->view());
    ASSERT_NE(resource, nullptr);
    WebKitURIResponse* response = webkit_web_resource_get_response(resource);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(webkit_uri_response_get_status_code(response), 200u);
    EXPECT_STREQ(webkit_uri_response_get_mime_type(response), c.content_type);
    if (std::string(c.content_type) == "text/html") {
      auto text = run_script(sut_->view(), "return document.body.innerText + '|' + document.title");
      ASSERT_TRUE(text.ok) << text.error;
      EXPECT_EQ(text.json, "\"Kestrova is loading.|Kestrova\"");
    }
  }
}

// The page sees the headers too: a same-origin fetch from the app's own page reads them.
TEST_F(AppContentInTheMainWindow, PagesOfTheAppOriginReadStatusAndHeaders) {
  ASSERT_TRUE(load_and_wait(sut_->view(), "webhost://localhost/"));
  auto result = run_script(sut_->view(), R"(
    const out = [];
    for (const path of ['/', '/index', '/a/b?c#d', '/x.svg', '/x.css', '/%FF']) {
      const r = await fetch('webhost://localhost' + path);
      out.push([r.status, r.statusText, r.headers.get('content-type'),
                r.headers.get('access-control-allow-origin'),
                r.headers.get('content-security-policy'), (await r.text()).length]);
    }
    return out;)");
  ASSERT_TRUE(result.ok) << result.error;
  auto rows = nlohmann::json::parse(result.json);
  ASSERT_EQ(rows.size(), 6u);
  const char* types[] = {"text/html",     "text/html", "text/html",
                         "image/svg+xml", "text/html", "text/html"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i][0], 200);
    EXPECT_EQ(rows[i][1], "OK");  // WebKit's standard reason phrase
    EXPECT_EQ(rows[i][2], types[i]);
    // The store's origin: its address without the final "/".
    const std::string_view store = deployment::kStoreUrl;
    EXPECT_EQ(rows[i][3], std::string(store.substr(0, store.size() - 1)));
    EXPECT_TRUE(rows[i][4].is_null());
    EXPECT_EQ(rows[i][5], 239);  // the loading page, whole
  }
}

}  // namespace
}  // namespace kestrova::testing
