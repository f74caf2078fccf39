/*
 * Builds the start-up scripts that each document of a web view runs, and the forwarder for the
 * bridge's script world, by filling embedded script templates with literals made from
 * PageScriptSettings. The start-up order is fixed: the ipc, global, sender, metadata and main
 * scripts, then the module scripts, with the zoom script last when enabled.
 */
#include "bridge/page_scripts.hpp"

#include "bridge/transport.hpp"
#include "js/bridge_global.js.hpp"
#include "js/event_module.js.hpp"
#include "js/forwarder.js.hpp"
#include "js/ipc.js.hpp"
#include "js/main.js.hpp"
#include "js/metadata.js.hpp"
#include "js/path_module.js.hpp"
#include "js/sender.js.hpp"
#include "js/window_module.js.hpp"
#include "js/zoom.js.hpp"
#include "support/script_literal.hpp"

namespace kestrova {

namespace {

constexpr ScriptTemplate<1> kIpc{embedded::kIpcJs, {"__KESTROVA_FORWARDER_EVENT__"}};
constexpr ScriptTemplate<2> kSender{embedded::kSenderJs,
                                    {"__KESTROVA_INVOKE_KEY__", "__KESTROVA_MAX_MESSAGE__"}};
constexpr ScriptTemplate<2> kMetadata{embedded::kMetadataJs,
                                      {"__KESTROVA_WINDOW_LABEL__", "__KESTROVA_WEBVIEW_LABEL__"}};
constexpr ScriptTemplate<2> kMain{embedded::kMainJs,
                                  {"__KESTROVA_FREEZE_PROTOTYPE__", "__KESTROVA_PATTERN__"}};
constexpr ScriptTemplate<2> kPathModule{embedded::kPathModuleJs,
                                        {"__KESTROVA_PATH_SEP__", "__KESTROVA_PATH_DELIMITER__"}};
constexpr ScriptTemplate<2> kForwarder{
    embedded::kForwarderJs, {"__KESTROVA_FORWARDER_EVENT__", "__KESTROVA_MAX_MESSAGE__"}};

// Wraps a module body in an immediately invoked function, so its top-level declarations stay local
// to it.
std::string module_script(std::string_view body) {
  return "(function () { " + std::string(body) + " })();";
}

}  // namespace

std::vector<std::string> build_startup_scripts(const PageScriptSettings& s) {
  std::vector<std::string> scripts;
  scripts.push_back(kIpc.fill(script_literal(s.forwarder_event)));
  scripts.emplace_back(embedded::kBridgeGlobalJs);
  // The sender and the forwarder both take kMaxPostedMessage, so the page side and the bridge
  // world use the same ceiling.
  scripts.push_back(kSender.fill(script_literal(s.invoke_key), number_literal(kMaxPostedMessage)));
  scripts.push_back(
      kMetadata.fill(script_literal(s.window_label), script_literal(s.webview_label)));
  scripts.push_back(kMain.fill(script_literal(s.freeze_prototype), script_literal(s.pattern_name)));
  // The module scripts, in the order the modules are registered: path, event, window (the
  // other modules have none).
  scripts.push_back(module_script(kPathModule.fill(script_literal("/"), script_literal(":"))));
  scripts.push_back(module_script(embedded::kEventModuleJs));
  scripts.push_back(module_script(embedded::kWindowModuleJs));
  // Zoom is the only optional script, and it is added without the module wrapper.
  if (s.zoom_hotkeys) scripts.emplace_back(embedded::kZoomJs);
  return scripts;
}

std::string build_forwarder_script(const PageScriptSettings& s) {
  // The forwarder gets the same event name as the ipc script, which is what pairs the two.
  return kForwarder.fill(script_literal(s.forwarder_event), number_literal(kMaxPostedMessage));
}

}  // namespace kestrova
