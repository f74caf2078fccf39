#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/failure_report.hpp"
#include "support/http_text.hpp"
#include "support/json_text.hpp"
#include "support/lifetime.hpp"
#include "support/line_throttle.hpp"
#include "support/script_literal.hpp"
#include "support/semver.hpp"
#include "support/small_file.hpp"
#include "support/unicode.hpp"
#include "support/url.hpp"
#include "support/worker_pool.hpp"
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

// Native strings reach pages through one rule: each byte that is not UTF-8 becomes U+FFFD,
// and writing never throws.
TEST(JsonText, WritesNativeBytesThatAreNotUtf8AsReplacementCharacters) {
  struct Case {
    nlohmann::json value;
    std::string text;
  } cases[] = {
      {"/home/u/Downloads\xe9", "\"/home/u/Downloads\xEF\xBF\xBD\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {nlohmann::json{{"paths", {"a\xff\xfe", "ok"}}},
       "{\"paths\":[\"a\xEF\xBF\xBD\xEF\xBF\xBD\",\"ok\"]}"},
      {nlohmann::json{{"k\xc3", 1}}, "{\"k\xEF\xBF\xBD\":1}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_text(c.value), c.text);
    EXPECT_TRUE(nlohmann::json::accept(json_text(c.value)));
  }
}

// Five lines a second go out; the rest are counted and summed once, at the next second or at
// the owner's flush.
TEST(LineThrottle, WritesAFewLinesASecondAndSumsUpTheRest) {
  std::ostringstream out;
  int held_first = 0;
  LineThrottle throttle(out, "refused calls", 5, [&] { ++held_first; });
  const auto start = LineThrottle::Clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < 20000; ++i)
    throttle.write("line " + std::to_string(i), start + std::chrono::microseconds(i));
  EXPECT_EQ(held_first, 1);
  EXPECT_EQ(out.str(), "line 0\nline 1\nline 2\nline 3\nline 4\n");
  throttle.flush();
  EXPECT_EQ(out.str(),
            "line 0\nline 1\nline 2\nline 3\nline 4\n\u2026 and 19995 more refused calls\n");
  throttle.flush();  // nothing more held: nothing written
  out.str("");
  // A new second writes again; what it held is summed before the next second's first line.
  for (int i = 0; i < 7; ++i) throttle.write("x", start + std::chrono::seconds(2));
  throttle.write("y", start + std::chrono::seconds(3));
  EXPECT_EQ(out.str(), "x\nx\nx\nx\nx\n\u2026 and 2 more refused calls\ny\n");
  EXPECT_EQ(held_first, 2);
}

// What the program reads by itself is read only from a small regular file; nothing in its place
// can block the caller or make it read without end.
TEST(SmallFile, ReadsOnlyASmallRegularFile) {
  char pattern[] = "/tmp/kestrova-file-XXXXXX";
  const std::string root = mkdtemp(pattern);
  const std::string file = root + "/file", fifo = root + "/fifo", folder = root + "/folder",
                    link = root + "/link", big = root + "/big";
  { std::ofstream(file) << "[window]\nzoom=1.20\n"; }
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  { std::ofstream(big) << std::string(1025, 'x'); }
  struct Case {
    std::string path;
    FileLinks links;
    std::optional<std::string> text;  // absent: no file
    std::string error;                // empty: read
  } cases[] = {
      {file, FileLinks::refuse, "[window]\nzoom=1.20\n", ""},
      {root + "/missing", FileLinks::refuse, std::nullopt, ""},
      {fifo, FileLinks::refuse, {}, fifo + " is not a regular file"},
      {folder, FileLinks::refuse, {}, folder + " is not a regular file"},
      {link, FileLinks::refuse, {}, link + " is a symbolic link"},
      {link, FileLinks::follow, "[window]\nzoom=1.20\n", ""},
      {big, FileLinks::refuse, {}, big + " is larger than 1024 bytes"},
  };
  for (const auto& c : cases) {
    auto r = read_small_regular_file(c.path, 1024, c.links);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value()) << c.path;
      EXPECT_EQ(r.error().message, c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(*r, c.text) << c.path;
    }
  }
  std::filesystem::remove_all(root);
}

// Draining waits for running and queued tasks, and for what they held to be let go: the
// shell drains the pool before its handlers go.
TEST(WorkerPool, DrainReturnsOnlyOnceEveryTaskAndWhatItHeldAreGone) {
  WorkerPool pool(2);
  std::mutex gate_lock;  // guards open
  std::condition_variable gate;
  bool open = false;
  std::atomic<int> finished = 0;
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  for (int i = 0; i < 6; ++i)
    pool.submit([&, held] {
      std::unique_lock guard(gate_lock);
      gate.wait(guard, [&] { return open; });
      ++finished;
    });
  held.reset();
  std::thread opener([&] {
    std::lock_guard guard(gate_lock);
    open = true;
    gate.notify_all();
  });
  pool.drain();
  EXPECT_EQ(finished, 6);
  EXPECT_TRUE(watch.expired());
  opener.join();
  pool.drain();  // nothing queued: returns at once
}

TEST(FailureReport, HasTheFourPartsInOrder) {
  auto where = std::source_location::current();
  std::string report = format_failure_report("main", 42, "Failed to setup app: boom", where);
  EXPECT_TRUE(report.starts_with("\nthread 'main' (42) failed at "));
  EXPECT_NE(report.find(std::string(where.file_name()) + ":" + std::to_string(where.line())),
            std::string::npos);
  EXPECT_NE(report.find("\nFailed to setup app: boom\n"), std::string::npos);
  EXPECT_NE(report.find("call-stack trace"), std::string::npos);
  EXPECT_TRUE(report.ends_with("\n"));
}

TEST(ScriptText, LiteralsCannotEscapeTheirExpression) {
  EXPECT_EQ(script_literal("a\"b</script>\u2028").text(), "\"a\\\"b</script>\\u2028\"");
  EXPECT_EQ(script_literal(std::string("bad\xff")).text(), "\"bad\xEF\xBF\xBD\"");
  EXPECT_EQ(number_literal(18446744073709551615u).text(), "18446744073709551615");
  const std::uint8_t bytes[] = {0, 7, 255};
  EXPECT_EQ(byte_array_literal(bytes).text(), "[0,7,255]");
  EXPECT_EQ(array_buffer_literal(bytes).text(), "new Uint8Array([0,7,255]).buffer");
}

// JSON text: one plain token stands as it is; anything else is a quoted string read by
// JSON.parse, whatever the text holds.
TEST(ScriptText, JsonTextIsAPlainTokenOrParsedFromOneQuotedString) {
  struct Case {
    std::string text, literal;
  } cases[] = {
      {"7", "7"},
      {"-0.5e+3", "-0.5e+3"},
      {"null", "null"},
      {"\"short\"", "\"short\""},
      {"\"a\\\"b\"", "\"a\\\"b\""},
      {"\"line\xE2\x80\xA8sep\"", "\"line\\u2028sep\""},
      {"\"caf\xC3\xA9 \xE2\x82\xAC!\"", "\"caf\xC3\xA9 \xE2\x82\xAC!\""},
      {"[\"\xE2\x80\xA9\",\"\xE2\x82\xAC'\"]", "JSON.parse('[\"\\u2029\",\"\xE2\x82\xAC\\'\"]')"},
      {"[1]", "JSON.parse('[1]')"},
      {"{\"k\":\"it's\\\\\"}", "JSON.parse('{\"k\":\"it\\'s\\\\\\\\\"}')"},
      {"[\n1\r]", "JSON.parse('[\\n1\\r]')"},
      // Not one token: never written as it stands.
      {"1);alert(1", "JSON.parse('1);alert(1')"},
      {"\"a\" + x", "JSON.parse('\"a\" + x')"},
      {"\"a\",alert(1),\"b\"", "JSON.parse('\"a\",alert(1),\"b\"')"},
      {"\"open\\\"", "JSON.parse('\"open\\\\\"')"},
      {"\"two\nlines\"", "JSON.parse('\"two\\nlines\"')"},
      {"\"bad\xFF\"", "JSON.parse('\"bad\xFF\"')"},
      {"\"\xED\xA0\x80\"", "JSON.parse('\"\xED\xA0\x80\"')"},
      {"01", "JSON.parse('01')"},
      {"", "JSON.parse('')"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_text_literal(c.text).text(), c.literal) << c.text;
  const std::string long_text = "[\"" + std::string(10300, 'a') + "\"]";
  EXPECT_EQ(json_text_literal(long_text).text(), "JSON.parse('" + long_text + "')");
}

// A value the program writes itself takes the same road as its text would.
TEST(ScriptText, JsonValuesTakeTheRoadOfTheirText) {
  const nlohmann::json values[] = {7,
                                   nullptr,
                                   "it's \xE2\x80\xA8 \"x\"",
                                   std::string("bad\xFF"),
                                   nlohmann::json::parse(R"({"__proto__":{"a":"it's"},"b":[1]})"),
                                   nlohmann::json::array()};
  for (const auto& value : values)
    EXPECT_EQ(json_value_literal(value).text(), json_text_literal(json_text(value)).text())
        << json_text(value);
  EXPECT_EQ(json_value_literal("a\xE2\x80\xA9").text(), "\"a\\u2029\"");
  EXPECT_EQ(json_value_literal({{"k", "'"}}).text(), "JSON.parse('{\"k\":\"\\'\"}')");
}

TEST(ScriptText, TemplatesAreFilledAtEveryPlaceOfTheirPlaceholders) {
  static constexpr std::string_view kScript =
      "// a comment the page never sees\n"
      "// and a second line of it\n"
      "f(\"__KESTROVA_B__\", \"__KESTROVA_A__\", __KESTROVA_A__, \"__KESTROVA_B__\")\n";
  static constexpr ScriptTemplate<2> kFilled{kScript, {"__KESTROVA_A__", "__KESTROVA_B__"}};
  EXPECT_EQ(kFilled.fill(script_literal("a'\""), number_literal(2)),
            "f(2, \"a'\\\"\", __KESTROVA_A__, 2)");
}

// The HTTP text rules both schemes check requests by.
TEST(HttpText, TokensHeaderTextAndOptionalWhitespace) {
  struct Case {
    std::string_view text;
    bool token, header_text;
  } cases[] = {
      {"POST", true, true},          {"x-custom_1.2~", true, true}, {"", false, true},
      {"two words", false, true},    {"a:b", false, true},          {"tab\there", false, true},
      {"caf\xC3\xA9", false, false}, {"line\nbreak", false, false}, {"del\x7F", false, false},
      {"quote\"d", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_http_token(c.text), c.token) << c.text;
    EXPECT_EQ(is_http_header_text(c.text), c.header_text) << c.text;
  }
  EXPECT_EQ(trim_http_whitespace(" \t text/plain ; a=b\t "), "text/plain ; a=b");
  EXPECT_EQ(trim_http_whitespace(" \t "), "");
  EXPECT_EQ(trim_http_whitespace("\ninner\n"), "\ninner\n");
}

// A task that throws is a fault: it is reported as one, naming the worker, and the process
// ends with the failure status instead of aborting without a word.
TEST(WorkerPoolDeathTest, ATaskThatThrowsIsReportedAndEndsTheProcess) {
  EXPECT_EXIT(
      {
        WorkerPool pool(1);
        pool.submit([] { throw std::runtime_error("boom"); });
        pool.drain();
      },
      ::testing::ExitedWithCode(kFailureExitStatus),
      "thread '.*' .* failed at .*\nunexpected exception in a worker task: boom\n");
}

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

// Work posted for later learns from its witness whether its owner is still there.
TEST(Lifetime, AWitnessSeesItsOwnerGo) {
  std::optional<Lifetime> owner;
  owner.emplace();
  const Lifetime::Witness early = owner->witness();
  EXPECT_TRUE(early.alive());
  owner.reset();
  EXPECT_FALSE(early.alive());
  owner.emplace();  // a new owner is not the old one
  EXPECT_FALSE(early.alive());
  EXPECT_TRUE(owner->witness().alive());
}

}  // namespace
}  // namespace kestrova
