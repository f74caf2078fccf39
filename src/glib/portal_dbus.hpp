#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrova {

// The session bus's address, without ever launching a bus of our own: the environment's, or
// the per-user socket when it exists.
std::optional<std::string> session_bus_address();

// Reads "color-scheme" of "org.freedesktop.appearance" from the desktop portal, waiting at
// most five seconds. Absent when there is no bus, no portal or no answer of the right type.
std::optional<std::uint32_t> read_portal_color_scheme();

// Follows the portal's SettingChanged for "color-scheme" on a thread of its own, with its own
// bus connection, and hands each new value to the main thread.
class PortalWatcher {
 public:
  using OnChange = std::function<void(std::uint32_t)>;  // runs on the main thread
  static std::unique_ptr<PortalWatcher> start(OnChange on_change);
  ~PortalWatcher();

 private:
  struct State;
  explicit PortalWatcher(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace kestrova
