#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// What the start-up scripts of one web view are made from.
struct PageScriptSettings {
  std::string window_label;
  std::string webview_label;
  std::string invoke_key;
  std::string pattern_name = "brownfield";
  bool freeze_prototype = false;
  bool zoom_hotkeys = false;
  // The secret event name that carries posted messages to the bridge's script world.
  std::string forwarder_event = "kestrova-ipc";
};

// The script world that holds the bridge's message handler; no page script runs there.
inline constexpr std::string_view kBridgeWorld = "kestrova-bridge";

// The scripts every document of the web view runs first, top frame only, in order.
std::vector<std::string> build_startup_scripts(const PageScriptSettings& settings);

// The forwarder, run in the bridge's script world in the top frame: hands what the page's
// window.ipc posts to the message handler, refusing messages over the body ceiling.
std::string build_forwarder_script(const PageScriptSettings& settings);

}  // namespace kestrova
