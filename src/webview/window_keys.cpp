/*
 * Turns key presses into window actions, steps zoom through the fixed level table, and reads and
 * writes the small "[window]" preferences text. window_key_action checks the keyboard's Back and
 * Forward keys first, then Alt combinations, then keys without Control, then Control combinations.
 * The zoom steppers and the preferences reader share one tolerance, so a stored double close to a
 * step counts as that step. The zoom-only helpers go through the full preferences record.
 */
#include "webview/window_keys.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace kestrova {

std::optional<WindowKeyAction> window_key_action(std::uint32_t key, bool control, bool shift,
                                                 bool alt) {
  using enum WindowKeyAction;
  // The keyboard's own Back and Forward keys, whatever is held with them.
  if (key == keysym::Back) return back;
  if (key == keysym::Forward) return forward;
  // Alt together with Control or Shift gets no action; only Alt with the arrows or Home navigates.
  if (alt) {
    if (control || shift) return std::nullopt;
    switch (key) {
      case keysym::Left:
      case keysym::KP_Left:
        return back;
      case keysym::Right:
      case keysym::KP_Right:
        return forward;
      case keysym::Home:
      case keysym::KP_Home:
        return home;
      default:
        return std::nullopt;
    }
  }
  // Without Control, F11, F5 and Escape act only when Shift is not held, so Shift+F5 stays the
  // page's.
  if (!control) {
    if (key == keysym::F11 && !shift) return fullscreen;
    if (key == keysym::F5 && !shift) return reload;
    if (key == keysym::Escape && !shift) return stop;
    return std::nullopt;
  }
  switch (key) {
    case keysym::r:
    case keysym::R:
      return shift ? reload_bypassing_cache : reload;
    case keysym::F5:
      return reload_bypassing_cache;  // Ctrl+F5, as browsers have it
    case keysym::plus:
    case keysym::equal:
    case keysym::KP_Add:
      return zoom_in;
    case keysym::minus:
    case keysym::KP_Subtract:
      return zoom_out;
    case keysym::zero:
    case keysym::KP_0:
    case keysym::KP_Insert:  // keypad 0 with Num Lock off
      return zoom_reset;
    case keysym::p:
    case keysym::P:
      // Shift makes Ctrl+P, Ctrl+F and the close keys give nothing, while on R and G it picks the
      // other action.
      return shift ? std::nullopt : std::optional(print);
    case keysym::f:
    case keysym::F:
      return shift ? std::nullopt : std::optional(find);
    case keysym::g:
    case keysym::G:
      return shift ? find_previous : find_next;
    case keysym::w:
    case keysym::W:
    case keysym::q:
    case keysym::Q:
      return shift ? std::nullopt : std::optional(close);
    default:
      return std::nullopt;
  }
}

namespace {
// Levels within this of a step count as that step (the web view stores them as doubles).
constexpr double kSameLevel = 0.005;
}  // namespace

double zoom_step_in(double level) {
  // Returns the first step clearly above the level. From 1.004 that is 1.10, since 1.004 counts as
  // 1.00. From 3.00 nothing lies above 3.005, so the last step is kept.
  for (double step : kZoomLevels)
    if (step > level + kSameLevel) return step;
  return kZoomLevels[std::size(kZoomLevels) - 1];
}

double zoom_step_out(double level) {
  // From 0.95 this returns 0.90, the first step below 0.945. From 0.30 nothing lies below 0.295,
  // so the first step is kept.
  for (auto step = std::rbegin(kZoomLevels); step != std::rend(kZoomLevels); ++step)
    if (*step < level - kSameLevel) return *step;
  return kZoomLevels[0];
}

WindowPreferences read_window_preferences(std::string_view text) {
  WindowPreferences out;
  bool in_window = false;
  std::optional<int> width, height;
  // Rejects trailing text such as "800px" and sizes outside 100..32767, leaving that dimension
  // unset.
  const auto whole_number = [](std::string_view value) -> std::optional<int> {
    int number = 0;
    auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || rest != value.data() + value.size() ||
        number < kSmallestRememberedSize || number > kLargestRememberedSize)
      return std::nullopt;
    return number;
  };
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still read, because the remaining text becomes empty only
    // after it.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    // Only spaces and carriage returns are trimmed from the ends. Spaces around '=' stay in key
    // and value, so "zoom = 1.2" matches no key.
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other section header ends the window section until "[window]" appears again.
      in_window = line == "[window]";
      continue;
    }
    if (!in_window) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "zoom") {
      double level = 0;
      auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), level);
      // The accepted range is 0.295..3.005. A key repeated later in the text overwrites the
      // earlier value.
      const bool valid = error == std::errc() && rest == value.data() + value.size() &&
                         std::isfinite(level) && level >= kZoomLevels[0] - kSameLevel &&
                         level <= kZoomLevels[std::size(kZoomLevels) - 1] + kSameLevel;
      out.zoom = valid ? level : 1.0;  // damaged: the default, never a guess
    } else if (key == "width") {
      width = whole_number(value);
    } else if (key == "height") {
      height = whole_number(value);
    } else if (key == "maximized") {
      // Any value other than exactly "true", including "True", reads as not maximised.
      out.maximized = value == "true";
    }
  }
  // A size is kept only when both width and height are valid; one alone is dropped.
  if (width && height) out.size = std::pair(*width, *height);
  return out;
}

std::string write_window_preferences(const WindowPreferences& preferences) {
  char number[32];
  // Two decimals, so 1.333 is written as 1.33. It still reads back within the tolerance of the
  // 1.33 step.
  std::snprintf(number, sizeof number, "%.2f", preferences.zoom);
  std::string text = std::string("[window]\nzoom=") + number + "\n";
  if (preferences.size)
    text += "width=" + std::to_string(preferences.size->first) +
            "\nheight=" + std::to_string(preferences.size->second) + "\n";
  if (preferences.maximized) text += "maximized=true\n";
  return text;
}

double read_zoom_preference(std::string_view text) {
  return read_window_preferences(text).zoom;
}

std::string write_zoom_preference(double level) {
  // Writes only the zoom line: no size, and not maximised.
  return write_window_preferences(WindowPreferences{level, std::nullopt, false});
}

}  // namespace kestrova
