/*
 * Converts window settings to and from JSON text and builds the main window's defaults. A single
 * visitor over the field list drives both directions. Writing maps each field through a to_value
 * overload into an ordered object. Reading first rejects any key the list does not know, then
 * passes each present key to the matching from_value overload and stops at the first error. Enum
 * spellings come from per-type name tables used both ways, and the label is checked after
 * everything else has been read.
 */
#include "settings/window_settings.hpp"

#include <nlohmann/json.hpp>

#include "support/json_text.hpp"
#include "support/unicode.hpp"

namespace kestrova {

// Ordered, so the textual form keeps the record's field order.
using json = nlohmann::ordered_json;

namespace {

// Every field in serialised order, once. Serialising and reading the record both walk this
// list, so a key cannot be written one way and read another.
template <typename Settings, typename Visitor>
void visit_fields(Settings& s, Visitor&& v) {
  // Both the written key order and kWindowSettingsKeys follow these calls, so their number must
  // stay equal to that array's 63 entries.
  v("label", s.label);
  v("create", s.create);
  v("url", s.url);
  v("userAgent", s.user_agent);
  v("dragDropEnabled", s.drag_drop_enabled);
  v("center", s.center);
  v("x", s.x);
  v("y", s.y);
  v("width", s.width);
  v("height", s.height);
  v("minWidth", s.min_width);
  v("minHeight", s.min_height);
  v("maxWidth", s.max_width);
  v("maxHeight", s.max_height);
  v("preventOverflow", s.prevent_overflow);
  v("resizable", s.resizable);
  v("maximizable", s.maximizable);
  v("minimizable", s.minimizable);
  v("closable", s.closable);
  v("title", s.title);
  v("fullscreen", s.fullscreen);
  v("focus", s.focus);
  v("focusable", s.focusable);
  v("transparent", s.transparent);
  v("maximized", s.maximized);
  v("visible", s.visible);
  v("decorations", s.decorations);
  v("alwaysOnBottom", s.always_on_bottom);
  v("alwaysOnTop", s.always_on_top);
  v("visibleOnAllWorkspaces", s.visible_on_all_workspaces);
  v("contentProtected", s.content_protected);
  v("skipTaskbar", s.skip_taskbar);
  v("windowClassname", s.window_classname);
  v("noRedirectionBitmap", s.no_redirection_bitmap);
  v("theme", s.theme);
  v("titleBarStyle", s.title_bar_style);
  v("trafficLightPosition", s.traffic_light_position);
  v("hiddenTitle", s.hidden_title);
  v("acceptFirstMouse", s.accept_first_mouse);
  v("tabbingIdentifier", s.tabbing_identifier);
  v("additionalBrowserArgs", s.additional_browser_args);
  v("shadow", s.shadow);
  v("windowEffects", s.window_effects);
  v("incognito", s.incognito);
  v("parent", s.parent);
  v("proxyUrl", s.proxy_url);
  v("zoomHotkeysEnabled", s.zoom_hotkeys_enabled);
  v("browserExtensionsEnabled", s.browser_extensions_enabled);
  v("useHttpsScheme", s.use_https_scheme);
  v("devtools", s.devtools);
  v("backgroundColor", s.background_color);
  v("backgroundThrottling", s.background_throttling);
  v("javascriptDisabled", s.javascript_disabled);
  v("allowLinkPreview", s.allow_link_preview);
  v("disableInputAccessoryView", s.disable_input_accessory_view);
  v("dataDirectory", s.data_directory);
  v("dataStoreIdentifier", s.data_store_identifier);
  v("scrollBarStyle", s.scroll_bar_style);
  v("limitNavigationsToAppBoundDomains", s.limit_navigations_to_app_bound_domains);
  v("activityName", s.activity_name);
  v("createdByActivityName", s.created_by_activity_name);
  v("requestedBySceneIdentifier", s.requested_by_scene_identifier);
  v("generalAutofillEnabled", s.general_autofill_enabled);
}

// Each table is the only place an enum's JSON spelling is defined. Casing differs between types
// (`Light` beside `disabled`), and ScrollBarStyle::standard is spelled `default`.
template <typename E>
struct EnumNames;
template <>
struct EnumNames<Theme> {
  static constexpr std::array<std::pair<Theme, const char*>, 2> names{
      {{Theme::light, "Light"}, {Theme::dark, "Dark"}}};
};
template <>
struct EnumNames<TitleBarStyle> {
  static constexpr std::array<std::pair<TitleBarStyle, const char*>, 3> names{
      {{TitleBarStyle::visible, "Visible"},
       {TitleBarStyle::transparent, "Transparent"},
       {TitleBarStyle::overlay, "Overlay"}}};
};
template <>
struct EnumNames<BackgroundThrottling> {
  static constexpr std::array<std::pair<BackgroundThrottling, const char*>, 3> names{
      {{BackgroundThrottling::disabled, "disabled"},
       {BackgroundThrottling::suspend, "suspend"},
       {BackgroundThrottling::throttle, "throttle"}}};
};
template <>
struct EnumNames<ScrollBarStyle> {
  static constexpr std::array<std::pair<ScrollBarStyle, const char*>, 2> names{
      {{ScrollBarStyle::standard, "default"}, {ScrollBarStyle::fluent_overlay, "fluentOverlay"}}};
};

// The enum overloads below take part only for types that have such a table.
template <typename E>
concept NamedEnum = requires {
  EnumNames<E>::names;
};

// --- writing -------------------------------------------------------------------------------

json to_value(const std::string& v) {
  return v;
}
json to_value(bool v) {
  return v;
}
json to_value(double v) {
  return v;
}
// Only the text is written; parse_window_url derives the kind again when the text is read back.
json to_value(const WindowUrl& v) {
  return v.text;
}
json to_value(const LogicalSize& v) {
  return json{{"width", v.width}, {"height", v.height}};
}
json to_value(const LogicalPosition& v) {
  return json{{"x", v.x}, {"y", v.y}};
}
// Always writes four elements, so a colour read from three comes back with an explicit alpha of
// 255.
json to_value(const Color& v) {
  return json::array({v.red, v.green, v.blue, v.alpha});
}
json to_value(const std::array<std::uint8_t, 16>& v) {
  return json(v);
}
// A flag is written as a boolean, and a margin as a width and height object.
json to_value(const PreventOverflow& v) {
  if (const bool* flag = std::get_if<bool>(&v)) return *flag;
  return to_value(std::get<LogicalSize>(v));
}
// A value missing from its table is written as null.
template <NamedEnum E>
json to_value(E v) {
  for (auto& [value, name] : EnumNames<E>::names)
    if (value == v) return name;
  return nullptr;
}
// Declared before the std::optional template so that the template's unqualified call can find it;
// the definition follows the template.
json to_value(const WindowEffects& v);
template <typename T>
json to_value(const std::optional<T>& v) {
  return v ? to_value(*v) : json(nullptr);
}
json to_value(const WindowEffects& v) {
  return json{{"effects", v.effects},
              {"state", to_value(v.state)},
              {"radius", to_value(v.radius)},
              {"color", to_value(v.color)}};
}

// --- reading -------------------------------------------------------------------------------

Result<void> type_error(std::string_view key, std::string_view expected) {
  // Every reading failure names the key and the expected shape, such as "invalid type for
  // `height`: expected a number".
  return fail("invalid type for `" + std::string(key) + "`: expected " + std::string(expected));
}

Result<void> from_value(std::string_view key, const json& j, std::string& out) {
  if (!j.is_string()) return type_error(key, "a string");
  out = j.get<std::string>();
  return {};
}
Result<void> from_value(std::string_view key, const json& j, bool& out) {
  if (!j.is_boolean()) return type_error(key, "a boolean");
  out = j.get<bool>();
  return {};
}
// Both integer and floating-point JSON numbers are accepted and converted to double.
Result<void> from_value(std::string_view key, const json& j, double& out) {
  if (!j.is_number()) return type_error(key, "a number");
  out = j.get<double>();
  return {};
}
Result<void> from_value(std::string_view key, const json& j, WindowUrl& out) {
  if (!j.is_string()) return type_error(key, "a URL or path string");
  auto url = parse_window_url(j.get<std::string>());
  if (!url) return unexpected(url.error());
  out = *url;
  return {};
}
// Members other than the one asked for are ignored, and the error names the member that is missing
// or not numeric.
Result<void> read_object_number(std::string_view key, const json& j, const char* member,
                                double& out) {
  if (!j.is_object() || !j.contains(member) || !j[member].is_number())
    return type_error(key, std::string("an object with a numeric `") + member + "`");
  out = j[member].get<double>();
  return {};
}
Result<void> from_value(std::string_view key, const json& j, LogicalSize& out) {
  // Width is stored before height is checked, so on failure out may be half written. The optional
  // and PreventOverflow readers read into a temporary, so their targets stay untouched on failure.
  if (auto r = read_object_number(key, j, "width", out.width); !r) return r;
  return read_object_number(key, j, "height", out.height);
}
Result<void> from_value(std::string_view key, const json& j, LogicalPosition& out) {
  if (auto r = read_object_number(key, j, "x", out.x); !r) return r;
  return read_object_number(key, j, "y", out.y);
}
Result<void> from_value(std::string_view key, const json& j, Color& out) {
  // Accepts three or four unsigned integers up to 255. Alpha is set to 255 before the loop, so
  // [15, 118, 110] reads as opaque teal. Negative and fractional numbers fail is_number_unsigned.
  if (!j.is_array() || j.size() < 3 || j.size() > 4)
    return type_error(key, "[red, green, blue, alpha]");
  std::uint8_t* parts[] = {&out.red, &out.green, &out.blue, &out.alpha};
  out.alpha = 255;
  for (std::size_t i = 0; i < j.size(); ++i) {
    if (!j[i].is_number_unsigned() || j[i].get<unsigned>() > 255)
      return type_error(key, "colour components from 0 to 255");
    *parts[i] = static_cast<std::uint8_t>(j[i].get<unsigned>());
  }
  return {};
}
Result<void> from_value(std::string_view key, const json& j, std::array<std::uint8_t, 16>& out) {
  // Requires exactly 16 elements, each an unsigned integer from 0 to 255.
  if (!j.is_array() || j.size() != 16) return type_error(key, "an array of 16 bytes");
  for (std::size_t i = 0; i < 16; ++i) {
    if (!j[i].is_number_unsigned() || j[i].get<unsigned>() > 255)
      return type_error(key, "an array of 16 bytes");
    out[i] = static_cast<std::uint8_t>(j[i].get<unsigned>());
  }
  return {};
}
Result<void> from_value(std::string_view key, const json& j, PreventOverflow& out) {
  if (j.is_boolean()) {
    out = j.get<bool>();
    return {};
  }
  LogicalSize margin;
  // A malformed margin is reported with the combined expectation instead of the member-level
  // message.
  if (auto r = from_value(key, j, margin); !r) return type_error(key, "a boolean or a margin");
  out = margin;
  return {};
}
template <NamedEnum E>
Result<void> from_value(std::string_view key, const json& j, E& out) {
  // The name list grows as the table is scanned, so a miss reports every name, for Theme "one of
  // `Light`, `Dark`". Matching is exact and case-sensitive, and a non-string value fails with the
  // same message.
  std::string expected;
  for (auto& [value, name] : EnumNames<E>::names) {
    if (j.is_string() && j.get<std::string>() == name) {
      out = value;
      return {};
    }
    expected += (expected.empty() ? "`" : ", `") + std::string(name) + "`";
  }
  return type_error(key, "one of " + expected);
}
Result<void> from_value(std::string_view key, const json& j, WindowEffects& out);
template <typename T>
Result<void> from_value(std::string_view key, const json& j, std::optional<T>& out) {
  // JSON null clears the field. Otherwise the value is read into a fresh T, so a failed read
  // leaves the previous value in place.
  if (j.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto r = from_value(key, j, value); !r) return r;
  out = std::move(value);
  return {};
}
Result<void> from_value(std::string_view key, const json& j, WindowEffects& out) {
  if (!j.is_object()) return type_error(key, "an object");
  // Reset first, so any of the four members absent from the object keep their defaults; other
  // members in the object are not checked.
  out = {};
  if (j.contains("effects")) {
    if (!j["effects"].is_array()) return type_error(key, "an `effects` array");
    for (const auto& e : j["effects"]) {
      if (!e.is_string()) return type_error(key, "effect names as strings");
      out.effects.push_back(e.get<std::string>());
    }
  }
  if (j.contains("state"))
    if (auto r = from_value(key, j["state"], out.state); !r) return r;
  if (j.contains("radius"))
    if (auto r = from_value(key, j["radius"], out.radius); !r) return r;
  if (j.contains("color"))
    if (auto r = from_value(key, j["color"], out.color); !r) return r;
  return {};
}

}  // namespace

// Filled once at start-up by walking a default WindowSettings; the unknown-key check when reading
// compares against it.
const std::array<const char*, 63> kWindowSettingsKeys = [] {
  std::array<const char*, 63> keys{};
  std::size_t i = 0;
  WindowSettings probe;
  visit_fields(probe, [&](const char* key, auto&) { keys[i++] = key; });
  return keys;
}();

std::string window_settings_to_json(const WindowSettings& settings) {
  json out = json::object();
  // Every field is written, so each key appears even when it holds a default or null.
  visit_fields(settings, [&](const char* key, const auto& field) { out[key] = to_value(field); });
  return json_text(out);
}

Result<WindowSettings> window_settings_from_json(std::string_view json_text) {
  // With exceptions turned off, malformed text yields a discarded value instead of throwing.
  json doc = json::parse(json_text, nullptr, false);
  if (doc.is_discarded()) return fail("window settings are not valid JSON");
  if (!doc.is_object()) return fail("window settings must be a JSON object");
  // Unknown keys are rejected before any field is read, by scanning all 63 known keys for each key
  // in the document.
  for (auto& [key, value] : doc.items()) {
    bool known = false;
    for (const char* k : kWindowSettingsKeys) known = known || key == k;
    if (!known) return fail("unknown field `" + key + "` in window settings");
  }
  WindowSettings settings;
  Result<void> status;
  visit_fields(settings, [&](const char* key, auto& field) {
    // Absent keys keep the WindowSettings defaults, while null for a non-optional field fails its
    // type check. Once a read fails, the rest of the visit is skipped so that the first error is
    // the one kept.
    if (!status || !doc.contains(key)) return;
    status = from_value(key, doc[key], field);
  });
  if (!status) return unexpected(status.error());
  // The label is checked last, whether it came from the text or is the default.
  if (auto r = validate_window_label(settings.label); !r) return unexpected(r.error());
  return settings;
}

Result<void> validate_window_label(std::string_view label) {
  if (!is_label_text(label))
    return fail("Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.");
  return {};
}

Result<WindowUrl> parse_window_url(std::string_view text) {
  auto url = parse_url(text);
  // Text that parse_url rejects is taken as an app path, so this function never returns an error.
  if (!url) return WindowUrl{WindowUrl::Kind::app, std::string(text)};
  // http and https map to the external kind and any other scheme to a custom protocol. The stored
  // text is the parsed URL's own rendering, not the input as given.
  if (url->scheme == "http" || url->scheme == "https")
    return WindowUrl{WindowUrl::Kind::external, url->to_string()};
  return WindowUrl{WindowUrl::Kind::custom_protocol, url->to_string()};
}

// Unlike parse_window_url, this treats an unparsable store URL as an error with no app-path
// fallback. The main window is centred at 1440x900 with a 1024x700 minimum.
Result<WindowSettings> main_window_settings(std::string_view store_url) {
  auto parsed = parse_url(store_url);
  if (!parsed)
    return fail("invalid window url `" + std::string(store_url) + "`: " + parsed.error().message);
  WindowSettings s;
  s.label = "main";
  s.create = true;
  s.url = WindowUrl{parsed->scheme == "http" || parsed->scheme == "https"
                        ? WindowUrl::Kind::external
                        : WindowUrl::Kind::custom_protocol,
                    parsed->to_string()};
  s.drag_drop_enabled = true;
  s.center = true;
  s.width = 1440.0;
  s.height = 900.0;
  s.min_width = 1024.0;
  s.min_height = 700.0;
  s.title = "Kestrova";
  // The label here is a fixed string, but it still goes through the same check as labels read from
  // JSON.
  if (auto r = validate_window_label(s.label); !r) return unexpected(r.error());
  return s;
}

}  // namespace kestrova
