/*
 * Checks the settings layer in six groups. The shipped app settings and the program info built
 * from them are checked field by field. The bundle marker is looked up, patched and refused in a
 * copy of a program file. The main window settings are checked, written to JSON and read back, and
 * bad JSON and labels are refused. The geometry helpers centre, place, shrink and clamp the main
 * window against a work area. Each group works on values from `main_window_settings` or
 * `shipped_settings_inputs`, so a change to those tables shows up here.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "settings/app_settings.hpp"
#include "settings/deployment.hpp"
#include "settings/geometry.hpp"

namespace kestrova {
namespace {

TEST(AppSettings, ShippedValuesHaveTheirFixedForms) {
  // `value()` throws when building fails, so a shipped input that no longer builds fails this test
  // at once.
  auto settings = build_app_settings(shipped_settings_inputs()).value();
  EXPECT_EQ(settings.identifier, deployment::kIdentifier);
  EXPECT_TRUE(settings.identifier.ends_with(".desktop"));
  EXPECT_EQ(settings.product_name, "Kestrova");
  EXPECT_EQ(settings.version, "1.0.0");
  EXPECT_TRUE(settings.plugins.empty());
  EXPECT_FALSE(settings.app.gtk_application_id);
  EXPECT_FALSE(settings.app.global_page_interface);
  EXPECT_EQ(settings.build.frontend_location, "../dist");
  EXPECT_EQ(settings.packaging.icon_files.front(), "icons/32x32.png");
  EXPECT_EQ(settings.app.security.pattern_name(), "brownfield");
  ASSERT_EQ(settings.app.windows.size(), 1u);

  auto info = build_program_info(settings).value();
  EXPECT_EQ(info.name, "Kestrova");
  EXPECT_EQ(info.version, parse_semantic_version("1.0.0").value());
  EXPECT_EQ(info.authors, "Kestrova");
  EXPECT_EQ(info.description, "Kestrova desktop app");
  EXPECT_EQ(info.package_name, "kestrova_desktop");
}

TEST(AppSettings, AVersionThatIsNotSemanticFailsTheProgramInfo) {
  SettingsInputs inputs = shipped_settings_inputs();
  inputs.version = "1.0";
  // A two-part version still builds app settings. Only the program info step parses it as a
  // semantic version and refuses it.
  auto settings = build_app_settings(inputs).value();
  EXPECT_FALSE(build_program_info(settings).has_value());
}

TEST(BundleMarker, ThisBuildCarriesTheAppImageCode) {
  EXPECT_EQ(bundle_marker_code(), "APP");
  const std::pair<const char*, const char*> known[] = {
      {"DEB", "deb"}, {"RPM", "rpm"}, {"APP", "appimage"}, {"MSI", "msi"}, {"NSS", "nsis"}};
  // Each known three-letter code maps to a lower-case package name. The loop below shows that the
  // names themselves are not codes, and that codes one letter short or long are refused.
  for (auto [code, name] : known) EXPECT_EQ(bundle_type_name(code), name);
  for (const char* unknown : {"", "deb", "XYZ", "DEBX", "AP"})
    EXPECT_FALSE(bundle_type_name(unknown).has_value()) << unknown;
}

TEST(BundleMarker, PackagingWritesItsCodeAtTheMarkersPlaceOnly) {
  using namespace std::string_literals;
  // The ELF magic is split off as its own literal so that `\x7f` does not go on to take the hex
  // digit `E` into the escape. The first marker text, followed by `...` rather than a code and a
  // NUL, must stay untouched.
  std::string file =
      "\x7f"
      "ELF..__WEBHOST_BUNDLE_TYPE_VAR_..."s +
      "__WEBHOST_BUNDLE_TYPE_VAR_APP\0tail"s;
  const std::string before = file;
  ASSERT_TRUE(set_bundle_marker(file, "DEB").has_value());
  // Patching overwrites the three code bytes in place, so the file never changes length.
  EXPECT_EQ(file.size(), before.size());
  EXPECT_EQ(file,
            "\x7f"
            "ELF..__WEBHOST_BUNDLE_TYPE_VAR_..."s +
                "__WEBHOST_BUNDLE_TYPE_VAR_DEB\0tail"s);

  struct Refusal {
    std::string file, code, message;
  };
  // Each refusal names its cause. A second marker with any code counts as "more than once". A
  // marker cut short before its code counts as no marker at all.
  const std::vector<Refusal> refusals = {
      {"no marker here", "DEB", "the program file holds no package marker"},
      {"__WEBHOST_BUNDLE_TYPE_VAR_APP\0__WEBHOST_BUNDLE_TYPE_VAR_RPM\0"s, "DEB",
       "the program file holds the package marker more than once"},
      {"__WEBHOST_BUNDLE_TYPE_VAR_APP\0"s, "ZIP", "unknown package code `ZIP`"},
      {"__WEBHOST_BUNDLE_TYPE_VAR_APP\0"s, "DEBX", "unknown package code `DEBX`"},
      {"__WEBHOST_BUNDLE_TYPE_VAR_AP", "DEB", "the program file holds no package marker"},
  };
  // `r` is a copy, so `set_bundle_marker` may write to `r.file`. The check below proves that a
  // refused patch leaves the bytes exactly as they were.
  for (auto r : refusals) {
    const std::string unchanged = r.file;
    auto result = set_bundle_marker(r.file, r.code);
    ASSERT_FALSE(result.has_value()) << r.message;
    EXPECT_EQ(result.error().message, r.message);
    EXPECT_EQ(r.file, unchanged);
  }
}

TEST(WindowSettings, MainWindowCarriesTheTableValues) {
  auto s = main_window_settings(deployment::kStoreUrl).value();
  EXPECT_EQ(s.label, "main");
  EXPECT_TRUE(s.create);
  EXPECT_EQ(s.url.kind, WindowUrl::Kind::external);
  EXPECT_EQ(s.url.text, deployment::kStoreUrl);
  EXPECT_TRUE(s.center);
  EXPECT_EQ(s.width, 1440.0);
  EXPECT_EQ(s.height, 900.0);
  EXPECT_EQ(s.min_width, 1024.0);
  EXPECT_EQ(s.min_height, 700.0);
  EXPECT_FALSE(s.max_width.has_value());
  EXPECT_FALSE(s.max_height.has_value());
  EXPECT_EQ(s.title, "Kestrova");
  EXPECT_TRUE(s.resizable && s.closable && s.focus && s.focusable && s.visible && s.decorations);
  EXPECT_FALSE(s.fullscreen || s.maximized || s.transparent || s.skip_taskbar);
  EXPECT_TRUE(s.drag_drop_enabled);
  EXPECT_FALSE(s.zoom_hotkeys_enabled);
  EXPECT_FALSE(s.devtools.has_value());
  // These values come straight from the window table. `max_width`, `max_height` and `devtools`
  // must stay absent, not zero or false.
  EXPECT_TRUE(s.shadow && s.allow_link_preview && s.general_autofill_enabled);
}

TEST(WindowSettings, TextualFormHasTheSixtyThreeKeysInOrderAndRoundTrips) {
  auto s = main_window_settings(deployment::kStoreUrl).value();
  // `ordered_json` keeps keys in the order the writer emitted them, so `items()` gives that order
  // for the comparison below.
  auto doc = nlohmann::ordered_json::parse(window_settings_to_json(s));
  // The keys as the settings format names them, written out here rather than taken from the
  // writer's own list, so that a renamed, dropped or moved field shows.
  const std::vector<std::string> expected_keys = {
      "label",
      "create",
      "url",
      "userAgent",
      "dragDropEnabled",
      "center",
      "x",
      "y",
      "width",
      "height",
      "minWidth",
      "minHeight",
      "maxWidth",
      "maxHeight",
      "preventOverflow",
      "resizable",
      "maximizable",
      "minimizable",
      "closable",
      "title",
      "fullscreen",
      "focus",
      "focusable",
      "transparent",
      "maximized",
      "visible",
      "decorations",
      "alwaysOnBottom",
      "alwaysOnTop",
      "visibleOnAllWorkspaces",
      "contentProtected",
      "skipTaskbar",
      "windowClassname",
      "noRedirectionBitmap",
      "theme",
      "titleBarStyle",
      "trafficLightPosition",
      "hiddenTitle",
      "acceptFirstMouse",
      "tabbingIdentifier",
      "additionalBrowserArgs",
      "shadow",
      "windowEffects",
      "incognito",
      "parent",
      "proxyUrl",
      "zoomHotkeysEnabled",
      "browserExtensionsEnabled",
      "useHttpsScheme",
      "devtools",
      "backgroundColor",
      "backgroundThrottling",
      "javascriptDisabled",
      "allowLinkPreview",
      "disableInputAccessoryView",
      "dataDirectory",
      "dataStoreIdentifier",
      "scrollBarStyle",
      "limitNavigationsToAppBoundDomains",
      "activityName",
      "createdByActivityName",
      "requestedBySceneIdentifier",
      "generalAutofillEnabled",
  };
  std::vector<std::string> written_keys;
  for (auto& [key, value] : doc.items()) written_keys.push_back(key);
  EXPECT_EQ(written_keys, expected_keys);
  EXPECT_EQ(doc["minWidth"], 1024.0);
  // An absent maximum is written as JSON null, not left out, which keeps the key count at
  // sixty-three.
  EXPECT_TRUE(doc["maxWidth"].is_null());
  EXPECT_EQ(doc["scrollBarStyle"], "default");
  // Writing, dumping and reading back must give a value equal to the original, field for field.
  EXPECT_EQ(window_settings_from_json(doc.dump()).value(), s);

  // Every kind of optional and variant value survives the trip too.
  s.prevent_overflow = LogicalSize{10, 20};
  s.theme = Theme::dark;
  s.background_color = Color{1, 2, 3, 4};
  s.traffic_light_position = LogicalPosition{5, 6};
  s.window_effects = WindowEffects{{"blur"}, "active", 4.0, Color{9, 9, 9, 9}};
  // Only three of the sixteen bytes are given; the rest are zero and must still round-trip.
  s.data_store_identifier = std::array<std::uint8_t, 16>{1, 2, 3};
  s.background_throttling = BackgroundThrottling::suspend;
  s.scroll_bar_style = ScrollBarStyle::fluent_overlay;
  // `false` is a set value, distinct from the absent devtools of the table, so both forms are
  // exercised.
  s.devtools = false;
  EXPECT_EQ(window_settings_from_json(window_settings_to_json(s)).value(), s);
}

TEST(WindowSettings, ReadingRefusesBadInputWithAClearMessage) {
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {"[]", "window settings must be a JSON object"},
      {"{", "window settings are not valid JSON"},
      {R"({"widht": 3})", "unknown field `widht` in window settings"},
      {R"({"width": "wide"})", "invalid type for `width`: expected a number"},
      {R"({"theme": "Blue"})", "invalid type for `theme`: expected one of `Light`, `Dark`"},
      {R"({"label": "main window"})",
       "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`."},
  };
  // Each message is compared exactly, covering a non-object, broken JSON, a misspelt key, a wrong
  // type, an unknown enum text and a label with a space.
  for (const auto& c : cases) {
    auto r = window_settings_from_json(c.json);
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(WindowSettings, LabelsAllowLettersDigitsAndFourSigns) {
  // Letters beyond ASCII count as alphanumeric. A lone `\xff` byte is not valid UTF-8 and is
  // refused, as are a space, a dot and a bar.
  for (const char* ok : {"main", "a-b/c:d_e", "Fenêtre2", "окно"})
    EXPECT_TRUE(validate_window_label(ok).has_value()) << ok;
  for (const char* bad : {"a b", "a.b", "a|b", "\xff"})
    EXPECT_FALSE(validate_window_label(bad).has_value()) << bad;
}

TEST(Geometry, CentresInDevicePixelsRoundingHalvesTowardZero) {
  struct Case {
    WorkArea area;
    int scale;
    LogicalSize size;
    LogicalPosition expected;
  } cases[] = {
      {{0, 0, 1920, 1040}, 1, {1440, 900}, {240, 70}},
      {{0, 0, 1441, 900}, 1, {1440, 900}, {0, 0}},          // odd difference: half dropped
      {{0, 0, 1024, 768}, 1, {1440, 900}, {-208, -66}},     // larger than the area
      {{0, 0, 1439, 899}, 1, {1440, 900}, {0, 0}},          // -1/2 truncates to 0
      {{100, 50, 1920, 1040}, 2, {1440, 900}, {340, 120}},  // offset work area, scale 2
      {{0, 0, 1280, 720}, 2, {1000, 500}, {140, 110}},
  };
  // Each expected position is the area origin plus half the size difference. For example, (1024 −
  // 1440) / 2 = −208 and (768 − 900) / 2 = −66. The offset case gives 100 + (1920 − 1440) / 2 =
  // 340 and 50 + 70 = 120.
  for (const auto& c : cases) {
    EXPECT_EQ(centred_position(c.area, c.scale, c.size), c.expected)
        << c.area.width << "x" << c.area.height << " @" << c.scale;
  }
}

// On a screen smaller than the window, the window shrinks to the work area (not below its
// minimum) and stays inside it; on a large one nothing changes.
TEST(Geometry, AWindowFitsTheWorkAreaItStartsIn) {
  const auto s = main_window_settings(deployment::kStoreUrl).value();
  struct Case {
    WorkArea area;
    int scale;
    Placement expected;
  } cases[] = {
      {{0, 0, 1920, 1040}, 1, {{1440, 900}, {240, 70}}},
      {{0, 0, 1440, 900}, 1, {{1440, 900}, {0, 0}}},
      {{0, 0, 1366, 768}, 1, {{1366, 768}, {0, 0}}},
      {{0, 27, 1366, 741}, 1, {{1366, 741}, {0, 27}}},  // a top bar takes 27 pixels
      {{0, 0, 1280, 1024}, 1, {{1280, 900}, {0, 62}}},
      {{0, 0, 1100, 600}, 1, {{1100, 600}, {0, 0}}},      // the minimum gives way to the work area
      {{100, 40, 800, 650}, 1, {{800, 650}, {100, 40}}},  // of an offset work area too
      {{0, 0, 1366, 768}, 2, {{1366, 768}, {0, 0}}},
      {{0, 27, 960, 513}, 2, {{960, 513}, {0, 27}}},  // 1920x1080 at scale 2, a top bar of 54
  };
  // For the 1280x1024 case, only the width shrinks to 1280, and y becomes (1024 − 900) / 2 = 62.
  // For the 1100x600 case, both sides fall below the 1024x700 minimum and still take the work area
  // size.
  for (const auto& c : cases)
    EXPECT_EQ(place_in_work_area(c.area, c.scale, {1440, 900}, s), c.expected)
        << c.area.x << "," << c.area.y << " " << c.area.width << "x" << c.area.height;
}

TEST(Geometry, TheMinimumSizeNeverExceedsTheWorkArea) {
  const auto s = main_window_settings(deployment::kStoreUrl).value();
  // A work area smaller than the minimum lowers the minimum to the area's size.
  const auto small = with_minimum_within(s, {0, 27, 960, 513});
  EXPECT_EQ(small.min_width, 960);
  EXPECT_EQ(small.min_height, 513);
  const auto large = with_minimum_within(s, {0, 0, 1920, 1040});
  EXPECT_EQ(large.min_width, s.min_width);
  EXPECT_EQ(large.min_height, s.min_height);
  // An all-zero area stands for no known monitor and leaves the minimum as it was.
  EXPECT_EQ(with_minimum_within(s, {0, 0, 0, 0}).min_width, s.min_width);  // no monitor known
}

TEST(Geometry, ClampsToTheSizeLimits) {
  auto s = main_window_settings(deployment::kStoreUrl).value();
  EXPECT_EQ(clamp_to_limits({1440, 900}, s), (LogicalSize{1440, 900}));
  // 800x600 is raised to the 1024x700 minimum. With `max_width` set to 1200, a 1440 width is
  // lowered to 1200 while the height keeps its 900.
  EXPECT_EQ(clamp_to_limits({800, 600}, s), (LogicalSize{1024, 700}));
  s.max_width = 1200;
  EXPECT_EQ(clamp_to_limits({1440, 900}, s), (LogicalSize{1200, 900}));
}

}  // namespace
}  // namespace kestrova
