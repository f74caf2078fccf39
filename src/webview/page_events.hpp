#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace kestrova {

// A press or release of a mouse button as GTK reports it over the web view.
struct SideButtonEvent {
  bool press = true;
  unsigned gtk_button = 0;
  double x = 0, y = 0;      // in the web view, device-independent pixels
  double zoom_level = 1.0;  // the page zoom
  bool zoom_text_only = false;
  bool primary_held = false, secondary_held = false, middle_held = false;
  bool back_held = false, forward_held = false;
  unsigned click_count = 1;
  bool control = false, super = false, shift = false, alt = false;
};

// The script that replays GTK buttons 8 (back) and 9 (forward) as DOM mouse events; absent for
// other buttons, which are left to WebKit.
std::optional<std::string> side_button_script(const SideButtonEvent& event);

// Where the shell addresses one of its own events.
struct EventAddress {
  enum class Kind { all, window_filter, webview_filter, any_label } kind = Kind::all;
  std::string label;
  bool operator==(const EventAddress&) const = default;
};

// An event of the shell about a window or web view, on its way to the pages.
struct ShellEvent {
  std::string name;
  nlohmann::json payload;
  EventAddress address;
};

enum class DragPhase { enter, over, drop, leave };

// The drag events of a window whose content is its own web view go to every listener with
// the window's label. Paths that are not valid UTF-8 are left out: pages cannot be given them.
ShellEvent drag_event(DragPhase phase, const std::string& window_label,
                      const std::vector<std::string>& paths, double x, double y);

ShellEvent theme_changed_event(const std::string& window_label, bool dark);

// "color-scheme" of the desktop portal: 1 means dark, anything else light.
inline bool portal_prefers_dark(std::uint32_t value) {
  return value == 1;
}

}  // namespace kestrova
