/*
 * Builds what the shell sends to pages: a script that replays side mouse buttons as DOM events,
 * and the drag and theme events with their names, payloads and addresses.
 */
#include "webview/page_events.hpp"

#include "js/side_button.js.hpp"
#include "support/script_literal.hpp"

namespace kestrova {

std::optional<std::string> side_button_script(const SideButtonEvent& e) {
  // GTK buttons 8 and 9 become DOM buttons 3 and 4.
  if (e.gtk_button != 8 && e.gtk_button != 9) return std::nullopt;
  // Dividing by the page zoom gives CSS pixels: at zoom 1.5, a press at x 300 becomes 200.
  // Text-only zoom, or a level of zero or less, divides by 1.
  const double zoom = (e.zoom_text_only || e.zoom_level <= 0) ? 1.0 : e.zoom_level;
  // The DOM buttons bitmask: with primary and back held it is 1 + 8 = 9.
  const unsigned buttons = (e.primary_held ? 1u : 0u) + (e.secondary_held ? 2u : 0u) +
                           (e.middle_held ? 4u : 0u) + (e.back_held ? 8u : 0u) +
                           (e.forward_held ? 16u : 0u);
  nlohmann::json args = {
      {"type", e.press ? "mousedown" : "mouseup"},
      {"button", e.gtk_button == 8 ? 3 : 4},
      {"buttons", buttons},
      {"x", e.x / zoom},
      {"y", e.y / zoom},
      {"detail", e.click_count == 0 ? 1u : e.click_count},
      {"ctrlKey", e.control},
      {"metaKey", e.super},
      {"shiftKey", e.shift},
      {"altKey", e.alt},
  };
  static constexpr ScriptTemplate<1> kSideButton{embedded::kSideButtonJs, {"__KESTROVA_BUTTON__"}};
  return kSideButton.fill(script_literal(args));
}

ShellEvent drag_event(DragPhase phase, const std::string& window_label,
                      const std::vector<std::string>& paths, double x, double y) {
  // Indexed by the enum's order (enter, over, drop, leave), so the two must stay in step.
  static constexpr const char* kNames[] = {"webhost://drag-enter", "webhost://drag-over",
                                           "webhost://drag-drop", "webhost://drag-leave"};
  ShellEvent event{kNames[static_cast<int>(phase)], nullptr,
                   EventAddress{EventAddress::Kind::any_label, window_label}};
  // Leave carries a null payload and over only the position. Enter and drop go on to carry the
  // paths as well.
  if (phase == DragPhase::leave) return event;
  nlohmann::json position = {{"x", x}, {"y", y}};
  if (phase == DragPhase::over) {
    event.payload = {{"position", position}};
    return event;
  }
  // Names that are not UTF-8 reach pages as JSON text always does (U+FFFD for each bad byte):
  // every dropped file is reported.
  event.payload = {{"paths", paths}, {"position", position}};
  return event;
}

ShellEvent theme_changed_event(const std::string& window_label, bool dark) {
  // The payload is the bare string dark or light, sent only to listeners that filter on this
  // window.
  return ShellEvent{"webhost://theme-changed", dark ? "dark" : "light",
                    EventAddress{EventAddress::Kind::window_filter, window_label}};
}

}  // namespace kestrova
