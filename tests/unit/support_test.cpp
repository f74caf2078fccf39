#include <gtest/gtest.h>

#include "support/semver.hpp"
#include "support/unicode.hpp"
#include "support/url.hpp"
#include "support/z85.hpp"

namespace kestrova {
namespace {

TEST(Z85, EncodesTheReferenceVector) {
  // The reference example of the Z85 definition.
  const std::uint8_t bytes[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(bytes).value(), "HelloWorld");
  const std::uint8_t sixteen[16] = {};
  EXPECT_EQ(z85_encode(sixteen).value().size(), 20u);
  const std::uint8_t odd[3] = {};
  EXPECT_FALSE(z85_encode(odd).has_value());
}

TEST(SemanticVersion, ParsesValidAndRefusesInvalidTexts) {
  auto v = parse_semantic_version("1.0.0").value();
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 0u);
  EXPECT_EQ(v.patch, 0u);
  EXPECT_TRUE(v.pre_release.empty());
  EXPECT_TRUE(v.build_metadata.empty());

  auto full = parse_semantic_version("2.10.3-rc.1+build.5").value();
  EXPECT_EQ(full.pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(full.build_metadata, (std::vector<std::string>{"build", "5"}));
  EXPECT_EQ(full.to_string(), "2.10.3-rc.1+build.5");
  EXPECT_EQ(parse_semantic_version("18446744073709551615.0.0").value().major,
            18446744073709551615ull);

  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0-01",
                          "1.0.0+", "1.0.0-a..b", "18446744073709551616.0.0", " 1.0.0"})
    EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
}

struct UrlCase {
  const char* text;
  const char* scheme;
  const char* host;
  HostKind kind;
  int port;  // -1: none
  const char* path;
  const char* origin;
};

TEST(Url, ParsesPageAddressesAndOrigins) {
  const UrlCase cases[] = {
      {"https://www.kestrovastore.com/", "https", "www.kestrovastore.com", HostKind::domain, -1,
       "/", "https://www.kestrovastore.com"},
      {"HTTPS://Shop.Example.COM:443/a/../b?q#f", "https", "shop.example.com", HostKind::domain, -1,
       "/b", "https://shop.example.com"},
      {"webhost://localhost", "webhost", "localhost", HostKind::domain, -1, "",
       "webhost://localhost"},
      {"webhost://localhost:8080/x", "webhost", "localhost", HostKind::domain, 8080, "/x",
       "webhost://localhost:8080"},
      {"http://127.0.0.1:8000/", "http", "127.0.0.1", HostKind::ipv4, 8000, "/",
       "http://127.0.0.1:8000"},
      {"http://[::1]/", "http", "::1", HostKind::ipv6, -1, "/", "http://[::1]"},
      {"about:blank", "about", "", HostKind::none, -1, "blank", "null"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.text);
    ASSERT_TRUE(url.has_value()) << c.text;
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->host_kind, c.kind) << c.text;
    EXPECT_EQ(url->port ? int(*url->port) : -1, c.port) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
    EXPECT_EQ(url->origin(), c.origin) << c.text;
  }
  for (const char* bad : {"", "null", "/relative", "https://", "https://exa mple.com/",
                          "http://host:99999/", "http://host:12a/", "1http://x/"})
    EXPECT_FALSE(parse_url(bad).has_value()) << bad;
}

TEST(Url, DecodesPercentEscapesAndReplacesInvalidUtf8) {
  EXPECT_EQ(percent_decode("plugin%3Awindow%7Cset_title"), "plugin:window|set_title");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(utf8_lossy("a\xff"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");  // truncated sequence: one replacement
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(utf8_lossy("h\xC3\xA9llo \xF0\x9F\x98\x80"), "h\xC3\xA9llo \xF0\x9F\x98\x80");
}

TEST(Unicode, ClassifiesLettersAndDigitsBeyondAscii) {
  EXPECT_TRUE(is_unicode_alphanumeric(U'a'));
  EXPECT_TRUE(is_unicode_alphanumeric(U'7'));
  EXPECT_TRUE(is_unicode_alphanumeric(U'é'));
  EXPECT_TRUE(is_unicode_alphanumeric(U'ж'));
  EXPECT_TRUE(is_unicode_alphanumeric(U'中'));
  EXPECT_TRUE(is_unicode_alphanumeric(U'٣'));  // Arabic-Indic digit three
  // Alphabetic by property though not letters by category: a circled letter (So) and a
  // Devanagari vowel sign (Mc); numbers of any kind (No).
  EXPECT_TRUE(is_unicode_alphanumeric(U'\u24B6'));
  EXPECT_TRUE(is_unicode_alphanumeric(U'\u093F'));
  EXPECT_TRUE(is_unicode_alphanumeric(U'\u00BD'));
  EXPECT_FALSE(is_unicode_alphanumeric(U'\u0301'));  // a combining accent is not alphabetic
  EXPECT_FALSE(is_unicode_alphanumeric(U' '));
  EXPECT_FALSE(is_unicode_alphanumeric(U'.'));
  EXPECT_FALSE(is_unicode_alphanumeric(U'€'));
  EXPECT_FALSE(is_unicode_alphanumeric(U'😀'));
}

}  // namespace
}  // namespace kestrova
