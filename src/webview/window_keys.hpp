#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrova {

// What the window does for the keys people press in a web app. They belong to the window:
// the page's own key handlers cannot take them away.
// `stop` is Escape: it stops a loading page, leaves the full screen F11 asked for, and is the
// page's own key otherwise. `close` closes the window as its title bar's button does.
enum class WindowKeyAction {
  reload,
  reload_bypassing_cache,
  zoom_in,
  zoom_out,
  zoom_reset,
  print,
  stop,
  back,
  forward,
  home,
  close,
  fullscreen,
  find,
  find_next,
  find_previous
};

// X key symbols of the keys the window answers (the values GDK uses for them).
namespace keysym {
inline constexpr std::uint32_t plus = 0x2b, minus = 0x2d, zero = 0x30, equal = 0x3d;
inline constexpr std::uint32_t F = 0x46, G = 0x47, P = 0x50, Q = 0x51, R = 0x52, W = 0x57, f = 0x66,
                               g = 0x67, p = 0x70, q = 0x71, r = 0x72, w = 0x77;
inline constexpr std::uint32_t Home = 0xff50, Left = 0xff51, Right = 0xff53, F11 = 0xffc8;
inline constexpr std::uint32_t KP_Home = 0xff95, KP_Left = 0xff96, KP_Right = 0xff98;
inline constexpr std::uint32_t Back = 0x1008ff26, Forward = 0x1008ff27;
inline constexpr std::uint32_t KP_Insert = 0xff9e, KP_Add = 0xffab, KP_Subtract = 0xffad,
                               KP_0 = 0xffb0, F5 = 0xffc2, Escape = 0xff1b;
}  // namespace keysym

// The action for a key pressed with these modifiers, if the window has one.
std::optional<WindowKeyAction> window_key_action(std::uint32_t keysym, bool control, bool shift,
                                                 bool alt);

// Zoom levels as GNOME Web steps them, from 30 % to 300 %.
inline constexpr double kZoomLevels[] = {0.30, 0.50, 0.67, 0.80, 0.90, 1.00, 1.10,
                                         1.20, 1.33, 1.50, 1.70, 2.00, 2.40, 3.00};
// The next level up or down from any level (one between steps goes to the nearest step in
// that direction); the ends stay where they are.
double zoom_step_in(double level);
double zoom_step_out(double level);

// The user's preferences file: "[window]" with "zoom=<level>", and the window's last normal
// size ("width=", "height=", logical pixels) and whether it was maximised ("maximized=true").
// Each value is read on its own: a missing, damaged or out-of-range one reads as its default
// (100 %, no size, not maximised); any other content is ignored.
struct WindowPreferences {
  double zoom = 1.0;
  std::optional<std::pair<int, int>> size;
  bool maximized = false;
  bool operator==(const WindowPreferences&) const = default;
};
WindowPreferences read_window_preferences(std::string_view file_text);
std::string write_window_preferences(const WindowPreferences& preferences);
inline constexpr int kLargestRememberedSize = 32767, kSmallestRememberedSize = 100;
double read_zoom_preference(std::string_view file_text);
std::string write_zoom_preference(double level);

}  // namespace kestrova
