/*
 * Tests the event bridge between native code and pages. It checks which listener kinds an emission
 * filter reaches, which event names are allowed, and how emit targets are read from and written to
 * JSON. It also checks how the page listener table keeps registrations per web view, document
 * generation and event name, and how the hub turns one emission into at most one script per web
 * view. Replacing a document drops what older generations registered. Only the current generation
 * may add listeners or take back ids the web view's earlier documents held.
 */
#include <gtest/gtest.h>

#include "bridge/events.hpp"

namespace kestrova {
namespace {

using K = EmitTarget::Kind;
using nlohmann::json;

TEST(EventFilters, EveryEmissionAgainstEveryListenerKind) {
  // Each kind appears once for "main", plus a window listener and an any-label listener for
  // "other", to show label matching.
  const EmitTarget listeners[] = {{K::any, ""},         {K::any_label, "main"},
                                  {K::app, ""},         {K::window, "main"},
                                  {K::webview, "main"}, {K::webview_window, "main"},
                                  {K::window, "other"}, {K::any_label, "other"}};
  // Reading two rows: a target of Window main reaches Any, AnyLabel main and Window main, while
  // the window("main") filter reaches Any, Window main and WebviewWindow main but not AnyLabel
  // main.
  struct Row {
    const char* what;
    EmitFilter filter;
    std::array<bool, 8> delivered;  // in the order of `listeners`
  } rows[] = {
      {"all", EmitFilter::to_all(), {1, 1, 1, 1, 1, 1, 1, 1}},
      {"Any", EmitFilter::to({K::any, ""}), {1, 1, 1, 1, 1, 1, 1, 1}},
      {"AnyLabel main", EmitFilter::to({K::any_label, "main"}), {1, 1, 0, 1, 1, 1, 0, 0}},
      {"App", EmitFilter::to({K::app, ""}), {1, 0, 1, 0, 0, 0, 0, 0}},
      {"Window main", EmitFilter::to({K::window, "main"}), {1, 1, 0, 1, 0, 0, 0, 0}},
      {"Webview main", EmitFilter::to({K::webview, "main"}), {1, 1, 0, 0, 1, 0, 0, 0}},
      {"WebviewWindow main", EmitFilter::to({K::webview_window, "main"}), {1, 1, 0, 0, 0, 1, 0, 0}},
      {"window filter main", EmitFilter::window("main"), {1, 0, 0, 1, 0, 1, 0, 0}},
      {"webview filter main", EmitFilter::webview("main"), {1, 0, 0, 0, 1, 1, 0, 0}},
  };
  // All 72 filter and listener pairs are checked, and the listener's JSON form is printed on a
  // failure.
  for (const auto& row : rows)
    for (std::size_t i = 0; i < std::size(listeners); ++i)
      EXPECT_EQ(passes(row.filter, listeners[i]), row.delivered[i])
          << row.what << " -> " << to_json(listeners[i]).dump();
}

// Letters and digits of any script pass, as does the empty name; space, dot, quotes, backslash,
// invalid UTF-8, newline and emoji all fail with one fixed message.
TEST(EventNames, AllowLettersDigitsOfAnyScriptAndFourSigns) {
  for (const char* ok :
       {"webhost://resize", "abc-DEF_123/x:y", "", "заказ", "注文", "é", "\u24B6", "\u0939\u093F"})
    EXPECT_TRUE(validate_event_name(ok).has_value()) << ok;
  for (const char* bad : {"a b", "a.b", "a'b", "a\"b", "a\\b", "\xff", "a\nb", "😀"}) {
    auto r = validate_event_name(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().message,
              "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
}

TEST(EmitTargets, DecodeTheSixKindsAndNameWhatIsWrong) {
  // The kind is spelt in PascalCase in JSON; App carries no label and decodes with an empty one.
  EXPECT_EQ(decode_emit_target(json::parse(R"({"kind":"Window","label":"main"})")).value(),
            (EmitTarget{K::window, "main"}));
  EXPECT_EQ(decode_emit_target(json::parse(R"({"kind":"App"})")).value(), (EmitTarget{K::app, ""}));
  EXPECT_EQ(to_json(EmitTarget{K::webview_window, "x"}),
            json::parse(R"({"kind":"WebviewWindow","label":"x"})"));
  // Kinds without a label are written with no label key.
  EXPECT_EQ(to_json(EmitTarget{K::any, ""}), json::parse(R"({"kind":"Any"})"));
  EXPECT_EQ(decode_emit_target(json::parse(R"({"kind":"Tab"})")).error().message,
            "unknown variant `Tab`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, "
            "`WebviewWindow`");
  EXPECT_EQ(decode_emit_target(json::parse(R"({"kind":"Webview"})")).error().message,
            "missing field `label`");
  // Only an object is accepted, not a bare string.
  EXPECT_FALSE(decode_emit_target(json::parse("\"Any\"")).has_value());
}

// Returns just the ids, or nullopt when collect has nothing for that web view and name.
std::optional<std::vector<EventId>> ids_of(const PageListenerTable& table, const char* webview,
                                           const char* event, const EmitFilter& filter) {
  auto collected = table.collect(webview, event, filter);
  if (!collected) return std::nullopt;
  return collected->ids;
}

TEST(PageListeners, RegistrationsComeAndGoPerWebView) {
  PageListenerTable table;
  // The arguments are web view label, document generation, event name, listener id and target.
  table.add("main", 1, "e", 1, {K::window, "main"});
  table.add("main", 1, "e", 2, {K::app, ""});
  table.add("side", 1, "e", 3, {K::any, ""});
  EXPECT_EQ(ids_of(table, "main", "e", EmitFilter::window("main")), (std::vector<EventId>{1}));
  // A known name with no passing listener gives an empty list, whereas an unknown name gives
  // nothing at all.
  EXPECT_EQ(ids_of(table, "main", "e", EmitFilter::to({K::webview, "x"})), std::vector<EventId>{});
  EXPECT_FALSE(table.collect("main", "other", EmitFilter::to_all()).has_value());
  table.remove("e", 1);
  table.remove("e", 2);
  EXPECT_FALSE(table.collect("main", "e", EmitFilter::to_all()).has_value());  // the name went too
  table.remove("e", 99);  // unknown ids change nothing
  // has_listener looks across all web views for the name with a target predicate; only id 3 on
  // "side" is left, and dropping that web view removes it.
  EXPECT_TRUE(table.has_listener("e", [](const EmitTarget& t) { return t.kind == K::any; }));
  table.drop_webview("side");
  EXPECT_FALSE(table.has_listener("e", [](const EmitTarget&) { return true; }));
}

TEST(PageListeners, BelongToTheDocumentThatRegisteredThem) {
  PageListenerTable table;
  ASSERT_TRUE(table.add("main", 1, "e", 10, {K::any, ""}));
  // collect also reports the generation its listeners belong to.
  EXPECT_EQ(table.collect("main", "e", EmitFilter::to_all())->generation, 1u);
  table.document_replaced("main", 2);
  EXPECT_FALSE(table.collect("main", "e", EmitFilter::to_all()).has_value());
  // A listen the commit overtook is not added for the new document.
  EXPECT_FALSE(table.add("main", 1, "e", 11, {K::window, "main"}));
  EXPECT_FALSE(table.has_listener("e", [](const EmitTarget&) { return true; }));
  // Only ids that the web view's earlier documents held can be taken again, once, and only
  // by the document the web view holds now.
  EXPECT_FALSE(table.readd("main", 2, "e", 11, {K::any, ""}));
  EXPECT_FALSE(table.readd("main", 1, "e", 10, {K::any, ""}));
  EXPECT_FALSE(table.readd("side", 2, "e", 10, {K::any, ""}));
  EXPECT_TRUE(table.readd("main", 2, "e", 10, {K::any, ""}));
  EXPECT_FALSE(table.readd("main", 2, "e", 10, {K::any, ""}));
  auto collected = table.collect("main", "e", EmitFilter::to_all());
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(collected->generation, 2u);
  // Only the re-added id 10 is live; id 11 was never added.
  EXPECT_EQ(collected->ids, std::vector<EventId>{10});
}

TEST(EventHubs, DeliverOneScriptPerWebViewEvenWithNoIdAndKeepTheCloseRule) {
  struct Delivery {
    std::string view;
    std::uint64_t generation;
    std::string script;
  };
  std::vector<Delivery> scripts;
  // The sink records each script with its web view and generation, without running it.
  EventHub hub([&](const std::string& view, std::uint64_t generation, std::string script) {
    scripts.push_back({view, generation, std::move(script)});
  });
  hub.add_webview("main");
  hub.add_webview("quiet");
  // Listens for "main" must now carry generation 3 to be added.
  hub.document_replaced("main", 3);
  hub.listeners().add("main", 3, "webhost://resize", 7, {K::app, ""});
  // The window filter does not reach the App listener, so the script carries an empty id list; it
  // is still sent, because "main" has a listener for the name.
  hub.emit(EmitFilter::window("main"), "webhost://resize",
           json{{"width", 1}, {"height", 2}, {"__proto__", {{"x", 1}}}});
  ASSERT_EQ(scripts.size(), 1u);  // "quiet" has no listener for the name: no script
  EXPECT_EQ(scripts[0].generation, 3u);
  // The payload is data: JSON.parse keeps "__proto__" an own key.
  EXPECT_EQ(scripts[0].script,
            "(function (event, payload, ids) { const fn = "
            "window['__internal_unstable_listeners_function_id__']; fn && fn({ event, payload }, "
            "ids); })(\"webhost://resize\", "
            "JSON.parse('{\"__proto__\":{\"x\":1},\"height\":2,\"width\":1}'), [])");

  EXPECT_FALSE(hub.close_prevented("main"));
  hub.listeners().add("main", 3, "webhost://close-requested", 8, {K::any, ""});
  hub.listeners().add("main", 3, "webhost://close-requested", 9, {K::any_label, "main"});
  // Any and AnyLabel main listeners for the close request do not prevent closing; the
  // WebviewWindow main one added next does.
  EXPECT_FALSE(hub.close_prevented("main"));
  hub.listeners().add("main", 3, "webhost://close-requested", 10, {K::webview_window, "main"});
  EXPECT_TRUE(hub.close_prevented("main"));
  EXPECT_FALSE(hub.close_prevented("other"));
  hub.document_replaced("main", 4);
  // The new document drops the listener, so closing is allowed again.
  EXPECT_FALSE(hub.close_prevented("main"));
}

// A payload holding native bytes that are not UTF-8 (a dropped file's name, a folder) reaches
// its listeners, written by the one JSON rule.
TEST(EventHubs, DeliverPayloadsWithNativeBytesThatAreNotUtf8) {
  std::vector<std::string> scripts;
  EventHub hub([&](const std::string&, std::uint64_t, std::string script) {
    scripts.push_back(std::move(script));
  });
  hub.add_webview("main");
  // With no document_replaced call for "main", a listen at generation 0 is accepted.
  hub.listeners().add("main", 0, "webhost://drag-drop", 7, {K::any, ""});
  hub.emit(EmitFilter::window("main"), "webhost://drag-drop",
           json{{"paths", {"/tmp/a\xff", "/tmp/b"}}});
  ASSERT_EQ(scripts.size(), 1u);
  // The 0xFF byte becomes the Unicode replacement character, so the script text stays valid UTF-8.
  EXPECT_NE(scripts[0].find("[\"/tmp/a\xEF\xBF\xBD\",\"/tmp/b\"]"), std::string::npos)
      << scripts[0];
}

TEST(EventIds, ComeFromOneCounterInOrder) {
  // Both ids come from one counter, so consecutive calls differ by exactly one.
  EventId a = next_event_id();
  EventId b = next_event_id();
  EXPECT_EQ(b, a + 1);
}

}  // namespace
}  // namespace kestrova
