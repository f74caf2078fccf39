/*
 * Checks the built-in permission catalogue, the command authority built from it, and the two
 * pattern kinds that grants use to match window labels and page URLs. The catalogue tests pin the
 * manifest count, the pairing of allow and deny permissions per command, and the stored order of
 * default sets. The authority test pins that every granted key is for local pages in the window
 * labelled main. Each test builds its catalogue or authority fresh, so no state passes between
 * tests. The pattern tests check both what matches and what must fail to compile.
 */
#include <gtest/gtest.h>

#include "access/command_authority.hpp"

namespace kestrova {
namespace {

// Each of the ten manifests has no named sets and exactly one default set, whose identifier is
// default.
TEST(Catalogue, HasTenManifestsAndThreeHundredThirtyPermissions) {
  Catalogue catalogue = build_catalogue();
  EXPECT_EQ(catalogue.size(), 10u);
  std::size_t permissions = 0;
  for (const auto& [key, manifest] : catalogue) {
    permissions += manifest.permissions.size();
    EXPECT_TRUE(manifest.named_sets.empty()) << key;
    ASSERT_TRUE(manifest.default_set.has_value()) << key;
    EXPECT_EQ(manifest.default_set->identifier, "default");
    // Every command has both its permissions, each naming exactly that command.
    for (const auto& [id, entry] : manifest.permissions) {
      EXPECT_EQ(id, entry.identifier);
      EXPECT_EQ(entry.commands_allowed.size() + entry.commands_denied.size(), 1u) << id;
      // The single command sits in whichever list is non-empty, and the twin must carry the
      // opposite word, so an allow entry looks for its deny and a deny entry for its allow.
      const auto& command = entry.commands_allowed.empty() ? entry.commands_denied.front()
                                                           : entry.commands_allowed.front();
      const char* twin = entry.commands_allowed.empty() ? "allow" : "deny";
      // For example, the allow entry for set_title looks up deny-set-title, built the same way
      // permission_identifier is checked below.
      EXPECT_TRUE(manifest.permissions.contains(permission_identifier(twin, command))) << id;
    }
  }
  // Every entry has a twin of the other kind, so the 330 entries stand for 165 commands spread
  // over the nine manifests other than core.
  EXPECT_EQ(permissions, 330u);

  // core holds no permissions of its own; its default set only names the other nine modules'
  // default sets, as prefixed keys, in this order.
  const auto& core = catalogue.at("core");
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_EQ(core.default_set->members,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
}

// Members are compared as whole vectors, so a reordering fails even when the contents match.
TEST(Catalogue, DefaultSetsKeepTheirStoredOrder) {
  Catalogue catalogue = build_catalogue();
  EXPECT_EQ(
      catalogue.at("core:app").default_set->members,
      (std::vector<std::string>{"allow-version", "allow-name", "allow-webhost-version",
                                "allow-identifier", "allow-bundle-type", "allow-register-listener",
                                "allow-remove-listener", "allow-supports-multiple-windows"}));
  // These sizes agree with the per-module counts the authority test expects for window (28) and
  // menu (22).
  EXPECT_EQ(catalogue.at("core:window").default_set->members.size(), 28u);
  EXPECT_EQ(catalogue.at("core:window").default_set->members.back(),
            "allow-internal-toggle-maximize");
  EXPECT_EQ(catalogue.at("core:menu").default_set->members.size(), 22u);
  EXPECT_EQ(catalogue.at("core:tray").default_set->members.front(), "allow-new");
  // The word and the command are joined with a hyphen, and underscores in the command become
  // hyphens: deny with webhost_version gives deny-webhost-version.
  EXPECT_EQ(permission_identifier("allow", "set_title"), "allow-set-title");
  EXPECT_EQ(permission_identifier("deny", "webhost_version"), "deny-webhost-version");
}

// The default authority has no denials, no app manifest and no scopes, and each of its keys
// carries one grant for local pages in the window labelled main, with no webview labels and no
// scope.
TEST(CommandAuthority, GrantsNinetyTwoLocalKeysToWindowMain) {
  auto authority = build_command_authority().value();
  EXPECT_EQ(authority.allowed().size(), 92u);
  EXPECT_TRUE(authority.denied().empty());
  EXPECT_FALSE(authority.has_app_manifest());
  EXPECT_TRUE(authority.scopes().command_scopes.empty());
  EXPECT_TRUE(authority.scopes().global_scopes.empty());
  for (const auto& [key, grants] : authority.allowed()) {
    EXPECT_TRUE(key.starts_with("plugin:")) << key;
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_TRUE(std::holds_alternative<LocalOrigin>(grants[0].origin)) << key;
    ASSERT_EQ(grants[0].window_labels.size(), 1u);
    EXPECT_EQ(grants[0].window_labels[0].text(), "main");
    EXPECT_TRUE(grants[0].webview_labels.empty());
    EXPECT_FALSE(grants[0].scope_id.has_value());
  }
  std::map<std::string, int> per_module;
  // substr(7, ...) skips the seven characters of plugin: and stops at the bar, so
  // plugin:window|title counts under window; the expected counts add up to 92.
  for (const auto& [key, grants] : authority.allowed())
    ++per_module[key.substr(7, key.find('|') - 7)];
  EXPECT_EQ(per_module, (std::map<std::string, int>{{"app", 8},
                                                    {"event", 4},
                                                    {"image", 5},
                                                    {"menu", 22},
                                                    {"path", 8},
                                                    {"resources", 1},
                                                    {"tray", 12},
                                                    {"webview", 4},
                                                    {"window", 28}}));
  // set_title, exit, set_webview_zoom and start_dragging are not among the 92 keys, and a bare
  // command without the plugin: prefix is never found.
  struct KeyCase {
    const char* key;
    bool granted;
  } keys[] = {{"plugin:window|title", true},
              {"plugin:window|set_title", false},
              {"plugin:app|webhost_version", true},
              {"plugin:app|exit", false},
              {"plugin:image|new", true},
              {"plugin:menu|new", true},
              {"plugin:tray|new", true},
              {"plugin:webview|set_webview_zoom", false},
              {"plugin:window|start_dragging", false},
              {"title", false}};
  for (const auto& c : keys)
    EXPECT_EQ(authority.find_allowed(c.key) != nullptr, c.granted) << c.key;
}

// build_command_authority takes the window label pattern; an unclosed bracket makes it return no
// value instead of an authority.
TEST(CommandAuthority, AWindowPatternThatDoesNotCompileFailsTheBuild) {
  EXPECT_FALSE(build_command_authority("ma[in").has_value());
}

// A glob must match the whole label, case-sensitively: * spans any run (even an empty one), ?
// exactly one character, brackets a set, ! negates the set, a-c a range, and ] placed first inside
// brackets is literal.
TEST(GlobPattern, MatchesWholeLabelsCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  } cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"*", "", true},
      {"*", "anything", true},
      {"win-*", "win-1", true},
      {"win-*", "win", false},
      {"?ain", "main", true},
      {"?ain", "ain", false},
      {"[mn]ain", "nain", true},
      {"[mn]ain", "pain", false},
      {"[!m]ain", "main", false},
      {"[!m]ain", "rain", true},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"окно-?", "окно-1", true},
      {"[]]x", "]x", true},
  };
  for (const auto& c : cases) {
    auto pattern = GlobPattern::compile(c.pattern).value();
    EXPECT_EQ(pattern.matches(c.label), c.matches) << c.pattern << " ~ " << c.label;
  }
  // An unclosed bracket, a reversed range such as z-a, and a negation that never closes all fail
  // to compile.
  for (const char* bad : {"[abc", "[z-a]", "a[!"})
    EXPECT_FALSE(GlobPattern::compile(bad).has_value()) << bad;
}

TEST(UrlPattern, MatchesProtocolHostPortAndPath) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  } cases[] = {
      {"https://www.kestrovastore.com/*", "https://www.kestrovastore.com/cart", true},
      {"https://www.kestrovastore.com/*", "http://www.kestrovastore.com/cart", false},
      {"https://*.example.com/*", "https://shop.example.com/a/b", true},
      {"https://*.example.com/*", "https://example.com/", false},
      {"https://:sub.example.com/*", "https://a.example.com/", true},
      {"https://:sub.example.com/*", "https://a.b.example.com/", false},
      {"https://example.com/shop/*", "https://example.com/shop/x", true},
      {"https://example.com/shop/*", "https://example.com/admin", false},
      {"https://example.com/item/:id", "https://example.com/item/42", true},
      {"https://example.com/item/:id", "https://example.com/item/42/x", false},
      {"https://example.com", "https://example.com/any/path", true},
      {"https://example.com", "https://example.com:8443/", false},
      {"http://127.0.0.1:8000/*", "http://127.0.0.1:8000/page", true},
      {"http://127.0.0.1:*/*", "http://127.0.0.1:9/page", true},
      {"HTTPS://EXAMPLE.com/*", "https://example.com/", true},
  };
  for (const auto& c : cases) {
    auto pattern = UrlPattern::compile(c.pattern).value();
    EXPECT_EQ(pattern.matches(parse_url(c.url).value()), c.matches) << c.pattern << " ~ " << c.url;
  }
  // A pattern with no protocol, an empty host, or parentheses in its host does not compile.
  for (const char* bad : {"example.com/*", "https:///x", "https://ex(a)mple.com/"})
    EXPECT_FALSE(UrlPattern::compile(bad).has_value()) << bad;
}

}  // namespace
}  // namespace kestrova
