/*
 * Tests how the embedded asset table becomes answers to app-content requests, and the helpers
 * behind those answers. compute_app_content_answer takes a table, SecuritySettings, a window
 * origin and a URI, and returns a status, a body and an ordered header list. The other tests call
 * the helpers one at a time: look_up_asset, window_origin_for, content_type_for, rewrite_policy
 * and may_rewrite. They pin down header order, fallback paths, content types and how placeholders
 * in a page turn into policy nonces.
 */
#include <gtest/gtest.h>

#include "app_content_addresses.hpp"
#include "settings/asset_table.hpp"
#include "webview/app_content.hpp"

namespace kestrova {
namespace {

// Copies body bytes into a string so that a body compares against expected text and failures print
// readably.
std::string text_of(const std::vector<std::uint8_t>& body) {
  return {body.begin(), body.end()};
}

// Passed as the window origin; the answers are expected to echo it in Access-Control-Allow-Origin.
const std::string kOrigin = "https://www.kestrovastore.com";

// For each listed address the body is the /index.html page with status 200. With default
// SecuritySettings there are exactly two headers: allow-origin first, then the content type. There
// is no policy header. The expected content type comes from each entry of the address table.
TEST(AppContent, EveryPathFallsBackToTheLoadingPageWithItsHeaders) {
  AssetTable table = embedded_asset_table();
  const std::string page = text_of(*table.get("/index.html"));
  for (const auto& c : testing::kAppContentAddresses) {
    SCOPED_TRACE(c.uri);
    auto answer = compute_app_content_answer(table, SecuritySettings{}, kOrigin, c.uri);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(text_of(answer.body), page);
    ASSERT_EQ(answer.headers.size(), 2u);
    EXPECT_EQ(answer.headers[0],
              (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", kOrigin}));
    EXPECT_EQ(answer.headers[1],
              (std::pair<std::string, std::string>{"Content-Type", std::string(c.content_type)}));
    EXPECT_FALSE(answer.header("Content-Security-Policy"));
  }
}

TEST(AppContent, LookupFollowsTheFallbackChainAndNamesTheRequestPathWhenNothingHits) {
  AssetTable embedded = embedded_asset_table();
  // Reuses the first embedded entry's bytes under three keys, so only the served key tells the
  // hits apart.
  auto index = embedded.iter()[0].second;
  AssetTable table({{"/docs/index.html", index}, {"/about.html", index}, {"/raw", index}}, {}, {});
  struct Case {
    const char* path;
    const char* served;
    const char* request_path;
  } cases[] = {{"/about", "/about.html", "about"},
               {"/docs/", "/docs/index.html", "docs"},
               {"/raw", "/raw", "raw"},
               {"/r%61w", "/raw", "raw"}};
  for (const auto& c : cases) {
    auto hit = look_up_asset(table, c.path);
    ASSERT_TRUE(hit.has_value()) << c.path;
    EXPECT_EQ(hit->served_key, c.served);
    EXPECT_EQ(hit->request_path, c.request_path);
  }
  // A miss names the request path without its leading slash.
  auto miss = look_up_asset(table, "/missing");
  ASSERT_FALSE(miss.has_value());
  EXPECT_EQ(miss.error().message, "asset not found: missing");

  // This table has no "/index.html", so the root request misses. The miss becomes a 500 plain-text
  // answer naming index.html, and the "null" origin passed in is still echoed.
  auto answer =
      compute_app_content_answer(table, SecuritySettings{}, "null", "webhost://localhost/");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(text_of(answer.body), "asset not found: index.html");
  EXPECT_EQ(answer.header("Content-Type"), "text/plain");
  EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "null");
}

// The origin keeps scheme, host and any non-default port. Port 443 on https is dropped, port 8000
// is kept, and the path always goes. data: and about: URLs give "null".
TEST(AppContent, WindowOriginDropsDefaultPortsAndPaths) {
  EXPECT_EQ(window_origin_for("https://www.kestrovastore.com/"), "https://www.kestrovastore.com");
  EXPECT_EQ(window_origin_for("https://shop.example.com:443/x"), "https://shop.example.com");
  EXPECT_EQ(window_origin_for("http://127.0.0.1:8000/page"), "http://127.0.0.1:8000");
  EXPECT_EQ(window_origin_for("webhost://localhost/index.html"), "webhost://localhost");
  EXPECT_EQ(window_origin_for("data:text/html,hi"), "null");
  EXPECT_EQ(window_origin_for("about:blank"), "null");
}

// Suffixes match without regard to case ("a.MJS"). An unknown, empty or missing suffix gives
// text/html. A body opening with an HTML tag or comment, even after spaces, turns .txt into HTML,
// but "<bodyguard>" does not. A .svg suffix keeps its type despite an HTML body. A signature alone
// types the suffixless "pic".
TEST(AppContent, ContentTypeBySniffingThenBySuffix) {
  auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  struct Case {
    const char* path;
    std::string body;
    const char* type;
  } cases[] = {
      {"a.js", "let x = 1;", "text/javascript"},
      {"a.MJS", "x", "text/javascript"},
      {"a.css", "body{}", "text/css"},
      {"a.json", "{}", "application/json"},
      {"a.jsonld", "{}", "application/ld+json"},
      {"a.ico", std::string("\x00\x00\x01\x00", 4), "image/x-icon"},
      {"a.bin", "\x01\x02", "application/octet-stream"},
      {"a.txt", "plain", "text/plain"},
      {"a.unknown", "plain", "text/html"},
      {"a.", "plain", "text/html"},
      {"noext", "plain", "text/html"},
      {"a.txt", "  <P>hello", "text/html"},
      {"a.txt", "<bodyguard>", "text/plain"},  // a tag must end at ">" or a space
      {"a.txt", "<!-- c -->", "text/html"},
      {"a.svg", "<html>", "image/svg+xml"},
      {"pic", "\x89PNG\r\n\x1a\n....", "image/png"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(content_type_for(c.path, bytes(c.body)), c.type) << c.path << " " << c.body;
}

TEST(AppContent, PolicyRewritingAddsNoncesAndHashesWhereAllowed) {
  std::uint64_t next = 100;
  // Counts up from 100 so every replaced placeholder has a predictable nonce.
  NonceSource nonce = [&] { return next++; };
  std::vector<PolicyHash> hashes = {{PolicyHash::Kind::script, "'sha256-s'"},
                                    {PolicyHash::Kind::style, "'sha256-t'"}};
  const std::string body =
      "<script nonce=\"__WEBHOST_SCRIPT_NONCE__\"></script><script "
      "nonce=\"__WEBHOST_SCRIPT_NONCE__\"></script><style nonce=\"__WEBHOST_STYLE_NONCE__\">";

  SecuritySettings security;
  // Traced: the two script placeholders become 100 and 101, and the style one becomes 102.
  // script-src keeps 'self' and cdn and gains both nonces plus the script hash. The policy has no
  // style-src, so one is appended starting from 'self'.
  auto out = rewrite_policy(ContentSecurityPolicy{"default-src 'self'; script-src 'self' cdn"},
                            security, hashes, body, nonce);
  EXPECT_EQ(out.body,
            "<script nonce=\"100\"></script><script nonce=\"101\"></script><style nonce=\"102\">");
  EXPECT_EQ(out.policy,
            "default-src 'self'; script-src 'self' cdn 'nonce-100' 'nonce-101' 'sha256-s'; "
            "style-src 'self' 'nonce-102' 'sha256-t'");

  // The list form leaves the named directive alone; the flag true leaves every one alone.
  security.policy_rewriting = std::vector<std::string>{"style-src"};
  // With style-src listed, its placeholder stays and no style-src is added. script-src is still
  // added, starting from 'self' under default-src 'none'. The nonces go on at 103 because the
  // source is shared across calls.
  out = rewrite_policy(ContentSecurityPolicy{"default-src 'none'"}, security, hashes, body, nonce);
  EXPECT_NE(out.body.find("__WEBHOST_STYLE_NONCE__"), std::string::npos);
  EXPECT_EQ(out.policy, "default-src 'none'; script-src 'self' 'nonce-103' 'nonce-104' 'sha256-s'");
  // true disables rewriting entirely: body and policy come back unchanged.
  security.policy_rewriting = true;
  out = rewrite_policy(ContentSecurityPolicy{"default-src 'none'"}, security, hashes, body, nonce);
  EXPECT_EQ(out.body, body);
  EXPECT_EQ(out.policy, "default-src 'none'");

  // A page with no placeholders and no hashes keeps the policy as configured.
  security.policy_rewriting = false;
  // A policy given as a directive map renders as "name sources".
  out = rewrite_policy(
      ContentSecurityPolicy{std::map<std::string, std::vector<std::string>>{{"img-src", {"*"}}}},
      security, {}, "<p>", nonce);
  EXPECT_EQ(out.policy, "img-src *");
}

// The extra headers come first in a fixed order, here sorted by name although given in reverse.
// Multiple values are joined with ", ". Next come allow-origin and the content type, and the
// policy is the fifth header, returned as configured.
TEST(AppContent, ConfiguredPolicyAndExtraHeadersReachTheAnswer) {
  SecuritySettings security;
  security.policy = ContentSecurityPolicy{"default-src 'self'"};
  security.extra_headers = ExtraHeaders{{"X-Content-Type-Options", {"nosniff"}},
                                        {"Access-Control-Allow-Methods", {"GET", "POST"}}};
  auto answer =
      compute_app_content_answer(embedded_asset_table(), security, kOrigin, "webhost://localhost/");
  ASSERT_EQ(answer.headers.size(), 5u);
  EXPECT_EQ(answer.headers[0].first, "Access-Control-Allow-Methods");  // the fixed order
  EXPECT_EQ(answer.headers[0].second, "GET, POST");
  EXPECT_EQ(answer.headers[1].first, "X-Content-Type-Options");
  EXPECT_EQ(answer.headers[2].first, "Access-Control-Allow-Origin");
  EXPECT_EQ(answer.headers[3].first, "Content-Type");
  EXPECT_EQ(answer.header("Content-Security-Policy"), "default-src 'self'");
}

TEST(AppContent, PolicyRewritingQuestionFollowsTheSwitch) {
  SecuritySettings security;
  // The default allows every directive, true forbids all of them, and a list forbids just the
  // names it holds.
  EXPECT_TRUE(security.may_rewrite("script-src"));
  security.policy_rewriting = true;
  EXPECT_FALSE(security.may_rewrite("script-src"));
  security.policy_rewriting = std::vector<std::string>{"script-src"};
  EXPECT_FALSE(security.may_rewrite("script-src"));
  EXPECT_TRUE(security.may_rewrite("style-src"));
  EXPECT_TRUE(security.may_rewrite("Script-src"));  // compared byte for byte
}

}  // namespace
}  // namespace kestrova
